-- Creation times whose local date depends on the time zone: the epoch (also
-- standing in for a missing time) and 23:00 UTC on 2025-03-07.
CREATE TABLE threads (id TEXT, rollout_path TEXT, cwd TEXT, model TEXT,
                      model_provider TEXT, tokens_used INTEGER, created_at INTEGER);
INSERT INTO threads VALUES
  ('e1', NULL, '/p', 'gpt-5.4', 'openai', 1000, 0),
  ('e2', NULL, '/p', 'gpt-5.4', 'openai', 2000, NULL),
  ('e3', NULL, '/p', 'gpt-5.4', 'openai', 4000, 1741388400);
