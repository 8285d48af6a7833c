-- Only sessions without tokens: no project and no period is counted unless
-- zero-token sessions are asked for.
CREATE TABLE threads (id TEXT, rollout_path TEXT, cwd TEXT, model TEXT,
                      model_provider TEXT, tokens_used INTEGER, created_at INTEGER);
INSERT INTO threads VALUES
  ('z1', NULL, '/p/one', 'gpt-5.5', 'openai', 0, 1741341600),
  ('z2', NULL, NULL, NULL, NULL, NULL, 1741341600);
