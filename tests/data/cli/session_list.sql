-- Sessions for the costliest-sessions table, priced with gpt-5.4 at 2.0 and
-- gpt-5.5 at 2.5: equal costs at different and at equal start times, a
-- session without a start time, one without tokens, one with an unpriced
-- model, a subagent, one before the cut-off of --days 7 from 2025-06-15
-- 12:34:56 UTC, a short project name wider than the column, titles that are
-- long (CJK and ASCII), multi-line, taken from the first user message, or
-- hold an escape character.
CREATE TABLE threads (id TEXT, rollout_path TEXT, cwd TEXT, model TEXT, model_provider TEXT,
                      tokens_used INTEGER, created_at INTEGER, source TEXT, title TEXT,
                      first_user_message TEXT);
INSERT INTO threads VALUES
  ('a1', NULL, '/w/alpha', 'gpt-5.4', 'openai', 1000000, 1749900000, 'cli', 'Fix the parser', ''),
  ('a2', NULL, '/w/alpha', 'gpt-5.4', 'openai', 1000000, 1749800000, 'exec', '',
   'first line' || char(13) || char(10) || 'second line' || char(9) || 'tabbed' || char(10)),
  ('a3', NULL, '/w/beta', 'gpt-5.4', 'openai', 1000000, 1749800000, 'exec', 'same start, later row', ''),
  ('big', NULL, '/srv/客户项目/一个名字特别长的客户数据仓库迁移项目', 'gpt-5.5', 'openai', 2000000, 1749950000,
   'cli', replace(hex(zeroblob(80)), '00', '长'), ''),
  ('sub', NULL, '/w/alpha', 'gpt-5.4', 'openai', 1500000, 1749950100,
   '{"subagent":{"thread_spawn":{"parent_thread_id":"a1","depth":1}}}',
   'Subagent: ' || replace(hex(zeroblob(100)), '00', 'ab'), ''),
  ('old', NULL, '/w/old', 'gpt-5.4', 'openai', 3000000, 1748000000, 'cli', 'Rewrite the importer', ''),
  ('zero', NULL, '/w/alpha', 'gpt-5.4', 'openai', 0, 1749960000, 'cli', 'nothing spent', ''),
  ('free', NULL, '/w/gamma', 'local-x', 'local', 700000, 1749970000, 'cli',
   'colour ' || char(27) || '[31m red', ''),
  ('notime', NULL, NULL, 'gpt-5.4', 'openai', 1000000, NULL, 'cli', 'no start time', 'ignored');
