-- Around the cut-off of --days 7 from 2025-06-15 12:34:56.75 UTC, which is
-- 2025-06-08 12:34:56 UTC (1749386096) once the fraction is dropped.
CREATE TABLE threads (id TEXT, rollout_path TEXT, cwd TEXT, model TEXT,
                      model_provider TEXT, tokens_used INTEGER, created_at INTEGER);
INSERT INTO threads VALUES
  ('before', NULL, '/p', 'gpt-5.4', 'openai', 100, 1749386095),
  ('at', NULL, '/p', 'gpt-5.4', 'openai', 200, 1749386096),
  ('no-time', NULL, '/p', 'gpt-5.4', 'openai', 400, NULL),
  ('recent', NULL, '/p', 'gpt-5.4', 'openai', 800, 1749990000);
