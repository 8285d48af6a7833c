-- Sessions of four projects, one with a comma and quotes in its path, one
-- with CJK in its short name; the last row has no tokens and is left out
-- unless zero-token sessions are asked for. {data} is replaced with the
-- fixture directory so the rollout paths are absolute.
CREATE TABLE threads (id TEXT, rollout_path TEXT, cwd TEXT, model TEXT,
                      model_provider TEXT, tokens_used INTEGER, created_at INTEGER);
INSERT INTO threads VALUES
  ('s1', '{data}/rollout_s1.jsonl', 'C:\Users\dev\work\app', 'gpt-5.5', 'openai', 1234567, 1741341600),
  ('s2', '{data}/missing.jsonl', 'C:\Users\dev\work\app', 'deepseek-v4-flash', 'deepseek', 2000000, 1741395600),
  ('s3', '  {data}/rollout_s3.jsonl  ', '/srv/repos/a,b "x"', 'house-model', 'local', 500000, 1743467400),
  ('s4', NULL, '/srv/repos/a,b "x"', 'mystery', 'local', 10000, 1743551940),
  ('s5', '', '', 'gpt-5.4', 'openai', 250000, 1741388400),
  ('s7', NULL, 'D:\项目\数据分析平台', 'deepseek-v4-pro', 'deepseek', 3000000, 1744718400),
  ('s6', NULL, NULL, NULL, NULL, 0, NULL);
