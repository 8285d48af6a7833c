PRAGMA foreign_keys=OFF;
BEGIN TRANSACTION;
CREATE TABLE _sqlx_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
);
INSERT INTO _sqlx_migrations VALUES(1,'thread history','2026-12-15 01:09:10',1,X'2ad9a4ab17df511fb73f03337133de94a172dc0a1f5729b5ef61fe106db03d1a43bdb5978b0cb7d7bc74071d3ca34a92',2113338);
INSERT INTO _sqlx_migrations VALUES(2,'thread items item type','2026-12-15 01:09:10',1,X'ae61dbc1a6422530aa93914dbcac363a0238b86ae1a9d77eb041c75330e1283a0fcf93a043deeefcd6fd2c4037694bc4',1812279);
INSERT INTO _sqlx_migrations VALUES(3,'turn rollout positions','2026-12-15 01:09:10',1,X'a51da2a11df7760d8f8cab221e82b36ce8c0a30f16d44f3602e7f0fbc622ca72f1c3e3ecf22a194e12c2222bdcb51afe',3464455);
INSERT INTO _sqlx_migrations VALUES(4,'thread items updated at ordinal','2026-12-15 01:09:10',1,X'65f33b171bd3aafe9d24728b2ca6a5c720a3ab54aed472998f8acf7489f0d35b2dfd12258a2d17be993bf17098b5e50c',2054055);
INSERT INTO _sqlx_migrations VALUES(5,'thread realtime items','2026-12-15 01:09:10',1,X'2fdad8e361dc1f828afacf10bd2eb1f511b02deef7fa234a9c412d0211de126d1cfad54b175c9c3a9731548f9084b437',1752376);
INSERT INTO _sqlx_migrations VALUES(6,'thread turn ends','2026-12-15 01:09:10',1,X'02ed82d375adb58b5c0c09e0154f3331d507cea7af446d12324e5653cdba9a91f84afd38cf2a29f33030614689deb9de',625974);
INSERT INTO _sqlx_migrations VALUES(7,'thread item lifecycle timestamps','2026-12-15 01:09:10',1,X'9334adb4cda792116a47b69a19e3840ae3806b08773ef1794043fe0aa72891360acb1a0a8431084d53c568482c5fdd20',3929394);
INSERT INTO _sqlx_migrations VALUES(8,'thread turn root','2026-12-15 01:09:10',1,X'94635cd58535adb1679f4ad07a9d14231b69004405fa88a22db1b6a7e5feac8b6b66ad97ea16fce464b99bff5b3548d3',1343723);
CREATE TABLE thread_turns (
    thread_id TEXT NOT NULL,
    turn_id TEXT NOT NULL,
    rollout_ordinal INTEGER NOT NULL,
    status TEXT NOT NULL,
    error_json TEXT,
    started_at INTEGER,
    completed_at INTEGER,
    duration_ms INTEGER,
    first_user_item_id TEXT,
    final_agent_item_id TEXT, rollout_byte_offset INTEGER, rollout_end_ordinal INTEGER, rollout_end_byte_offset INTEGER, root_turn_id TEXT,
    PRIMARY KEY (thread_id, turn_id)
);
INSERT INTO thread_turns VALUES('01a2773f-0c35-7f90-837c-f1bce939ded9','01a2773f-0c8c-7582-8f25-5ae94e75ae61',1,'completed',NULL,1797296950,1797296951,605,'01a2773f-0e40-7472-b3fd-d3063a53d900','msg_1701',669,13,21478,'01a2773f-0c8c-7582-8f25-5ae94e75ae61');
INSERT INTO thread_turns VALUES('01a2773f-0c35-7f90-837c-f1bce939ded9','01a2773f-2436-7361-9e68-d22a51c31241',15,'completed',NULL,1797296956,1797296956,189,'01a2773f-24ac-7e92-b8ee-d2e74ef11977','msg_1703',24263,23,32641,'01a2773f-2436-7361-9e68-d22a51c31241');
INSERT INTO thread_turns VALUES('01a2773f-0c35-7f90-837c-f1bce939ded9','01a2773f-3b8d-7403-81c5-0c3ecc89184f',25,'completed',NULL,1797296962,1797296962,168,'01a2773f-3bbb-70f0-95b7-305e40b056e1','msg_1705',35426,33,43804,'01a2773f-3b8d-7403-81c5-0c3ecc89184f');
INSERT INTO thread_turns VALUES('01a2773f-4d4c-7c92-a458-b52a9ef6eb5f','01a2773f-6153-7ae1-b7ad-bbc3685f6b14',28,'completed',NULL,1797296972,1797296972,270,'01a2773f-61d5-71c0-80bd-164671af7a3b','msg_1707',6386,36,14768,'01a2773f-6153-7ae1-b7ad-bbc3685f6b14');
INSERT INTO thread_turns VALUES('01a2773f-4d4c-7c92-a458-b52a9ef6eb5f','01a2773f-7b1c-7893-8551-baea5879ada6',38,'completed',NULL,1797296978,1797296978,182,'01a2773f-7b6c-7ee1-aebb-27485d2b1e11','msg_1709',17553,46,25936,'01a2773f-7b1c-7893-8551-baea5879ada6');
INSERT INTO thread_turns VALUES('01a2773f-8bd9-7490-b705-4d4319d67905','01a2773f-9af7-7713-b4a9-426092227ba4',41,'completed',NULL,1797296986,1797296987,244,'01a2773f-9b5d-7cd3-8b4c-3e934a08e6ca','msg_1711',6386,49,14769,'01a2773f-9af7-7713-b4a9-426092227ba4');
CREATE TABLE thread_items (
    thread_id TEXT NOT NULL,
    turn_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    rollout_ordinal INTEGER NOT NULL,
    created_at_ms INTEGER NOT NULL,
    item_json TEXT NOT NULL, item_type TEXT NOT NULL DEFAULT '', updated_at_ordinal INTEGER NOT NULL DEFAULT 0, started_at_ms INTEGER, completed_at_ms INTEGER,
    PRIMARY KEY (thread_id, turn_id, item_id)
);
INSERT INTO thread_items VALUES('01a2773f-0c35-7f90-837c-f1bce939ded9','01a2773f-0c8c-7582-8f25-5ae94e75ae61','01a2773f-0e40-7472-b3fd-d3063a53d900',8,1797296950857,'{"type":"userMessage","id":"01a2773f-0e40-7472-b3fd-d3063a53d900","clientId":"b7ef3ef9-7f9f-4e2c-b416-b1124a4f6169","content":[{"type":"text","text":"Twice, turn 1.","text_elements":[]}]}','userMessage',8,1797296950857,1797296950857);
INSERT INTO thread_items VALUES('01a2773f-0c35-7f90-837c-f1bce939ded9','01a2773f-0c8c-7582-8f25-5ae94e75ae61','msg_1701',9,1797296951017,'{"type":"agentMessage","moderation":null,"id":"msg_1701","text":"Stand-in answer 1701.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',9,1797296951017,1797296951017);
INSERT INTO thread_items VALUES('01a2773f-0c35-7f90-837c-f1bce939ded9','01a2773f-2436-7361-9e68-d22a51c31241','01a2773f-24ac-7e92-b8ee-d2e74ef11977',18,1797296956591,'{"type":"userMessage","id":"01a2773f-24ac-7e92-b8ee-d2e74ef11977","clientId":"799c0b08-023c-4a9b-95e4-5d071fb9474f","content":[{"type":"text","text":"Twice, turn 2.","text_elements":[]}]}','userMessage',18,1797296956591,1797296956591);
INSERT INTO thread_items VALUES('01a2773f-0c35-7f90-837c-f1bce939ded9','01a2773f-2436-7361-9e68-d22a51c31241','msg_1703',19,1797296956681,'{"type":"agentMessage","moderation":null,"id":"msg_1703","text":"Stand-in answer 1703.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',19,1797296956681,1797296956681);
INSERT INTO thread_items VALUES('01a2773f-0c35-7f90-837c-f1bce939ded9','01a2773f-3b8d-7403-81c5-0c3ecc89184f','01a2773f-3bbb-70f0-95b7-305e40b056e1',28,1797296962496,'{"type":"userMessage","id":"01a2773f-3bbb-70f0-95b7-305e40b056e1","clientId":"3e33ec43-9046-41e0-8859-7dd0c4c6952e","content":[{"type":"text","text":"Twice, turn 3.","text_elements":[]}]}','userMessage',28,1797296962496,1797296962496);
INSERT INTO thread_items VALUES('01a2773f-0c35-7f90-837c-f1bce939ded9','01a2773f-3b8d-7403-81c5-0c3ecc89184f','msg_1705',29,1797296962596,'{"type":"agentMessage","moderation":null,"id":"msg_1705","text":"Stand-in answer 1705.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',29,1797296962596,1797296962597);
INSERT INTO thread_items VALUES('01a2773f-4d4c-7c92-a458-b52a9ef6eb5f','01a2773f-6153-7ae1-b7ad-bbc3685f6b14','01a2773f-61d5-71c0-80bd-164671af7a3b',31,1797296972252,'{"type":"userMessage","id":"01a2773f-61d5-71c0-80bd-164671af7a3b","clientId":"352ce628-8798-4642-bab5-046c8d339bcc","content":[{"type":"text","text":"Twice, turn 4.","text_elements":[]}]}','userMessage',31,1797296972252,1797296972253);
INSERT INTO thread_items VALUES('01a2773f-4d4c-7c92-a458-b52a9ef6eb5f','01a2773f-6153-7ae1-b7ad-bbc3685f6b14','msg_1707',32,1797296972399,'{"type":"agentMessage","moderation":null,"id":"msg_1707","text":"Stand-in answer 1707.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',32,1797296972399,1797296972399);
INSERT INTO thread_items VALUES('01a2773f-4d4c-7c92-a458-b52a9ef6eb5f','01a2773f-7b1c-7893-8551-baea5879ada6','01a2773f-7b6c-7ee1-aebb-27485d2b1e11',41,1797296978798,'{"type":"userMessage","id":"01a2773f-7b6c-7ee1-aebb-27485d2b1e11","clientId":"dc209ee6-e76b-44f7-bd9e-d414c993ce7e","content":[{"type":"text","text":"Twice, turn 5.","text_elements":[]}]}','userMessage',41,1797296978798,1797296978798);
INSERT INTO thread_items VALUES('01a2773f-4d4c-7c92-a458-b52a9ef6eb5f','01a2773f-7b1c-7893-8551-baea5879ada6','msg_1709',42,1797296978893,'{"type":"agentMessage","moderation":null,"id":"msg_1709","text":"Stand-in answer 1709.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',42,1797296978893,1797296978893);
INSERT INTO thread_items VALUES('01a2773f-8bd9-7490-b705-4d4319d67905','01a2773f-9af7-7713-b4a9-426092227ba4','01a2773f-9b5d-7cd3-8b4c-3e934a08e6ca',44,1797296986984,'{"type":"userMessage","id":"01a2773f-9b5d-7cd3-8b4c-3e934a08e6ca","clientId":"52998060-6e84-4cdd-86ee-7a21343bbb6a","content":[{"type":"text","text":"Twice, turn 6.","text_elements":[]}]}','userMessage',44,1797296986984,1797296986984);
INSERT INTO thread_items VALUES('01a2773f-8bd9-7490-b705-4d4319d67905','01a2773f-9af7-7713-b4a9-426092227ba4','msg_1711',45,1797296987099,'{"type":"agentMessage","moderation":null,"id":"msg_1711","text":"Stand-in answer 1711.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',45,1797296987099,1797296987099);
CREATE TABLE thread_history_projection_state (
    thread_id TEXT PRIMARY KEY,
    next_rollout_byte_offset INTEGER NOT NULL,
    next_rollout_ordinal INTEGER NOT NULL
);
INSERT INTO thread_history_projection_state VALUES('01a2773f-0c35-7f90-837c-f1bce939ded9',43804,34);
INSERT INTO thread_history_projection_state VALUES('01a2773f-4d4c-7c92-a458-b52a9ef6eb5f',25936,47);
INSERT INTO thread_history_projection_state VALUES('01a2773f-8bd9-7490-b705-4d4319d67905',14769,50);
CREATE TABLE thread_realtime_items (
    thread_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    rollout_ordinal INTEGER NOT NULL,
    created_at_ms INTEGER NOT NULL,
    item_type TEXT NOT NULL,
    item_json TEXT NOT NULL,
    PRIMARY KEY (thread_id, item_id)
);
CREATE UNIQUE INDEX idx_thread_turns_page
    ON thread_turns(thread_id, rollout_ordinal);
CREATE UNIQUE INDEX idx_thread_items_page
    ON thread_items(thread_id, rollout_ordinal);
CREATE INDEX idx_thread_items_by_turn_page
    ON thread_items(thread_id, turn_id, rollout_ordinal);
CREATE INDEX idx_thread_items_user_messages
    ON thread_items(thread_id, rollout_ordinal)
    WHERE item_type = 'userMessage';
CREATE INDEX idx_thread_items_updated_page
    ON thread_items(thread_id, updated_at_ordinal);
CREATE INDEX idx_thread_items_by_turn_updated_page
    ON thread_items(thread_id, turn_id, updated_at_ordinal);
CREATE UNIQUE INDEX idx_thread_realtime_items_page
    ON thread_realtime_items(thread_id, rollout_ordinal);
CREATE INDEX idx_thread_realtime_items_boundary
    ON thread_realtime_items(thread_id, rollout_ordinal)
    WHERE item_type IN ('realtime_session_started', 'realtime_session_closed');
CREATE TRIGGER thread_realtime_items_projection_cleanup
    AFTER DELETE ON thread_history_projection_state
BEGIN
    DELETE FROM thread_realtime_items WHERE thread_id = OLD.thread_id;
END;
CREATE INDEX idx_thread_turns_end_page
    ON thread_turns(thread_id, rollout_end_ordinal, turn_id)
    WHERE rollout_end_ordinal IS NOT NULL;
COMMIT;
