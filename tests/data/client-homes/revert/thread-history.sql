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
INSERT INTO _sqlx_migrations VALUES(1,'thread history','2026-12-15 01:08:09',1,X'2ad9a4ab17df511fb73f03337133de94a172dc0a1f5729b5ef61fe106db03d1a43bdb5978b0cb7d7bc74071d3ca34a92',1150386);
INSERT INTO _sqlx_migrations VALUES(2,'thread items item type','2026-12-15 01:08:09',1,X'ae61dbc1a6422530aa93914dbcac363a0238b86ae1a9d77eb041c75330e1283a0fcf93a043deeefcd6fd2c4037694bc4',2346369);
INSERT INTO _sqlx_migrations VALUES(3,'turn rollout positions','2026-12-15 01:08:09',1,X'a51da2a11df7760d8f8cab221e82b36ce8c0a30f16d44f3602e7f0fbc622ca72f1c3e3ecf22a194e12c2222bdcb51afe',2873236);
INSERT INTO _sqlx_migrations VALUES(4,'thread items updated at ordinal','2026-12-15 01:08:09',1,X'65f33b171bd3aafe9d24728b2ca6a5c720a3ab54aed472998f8acf7489f0d35b2dfd12258a2d17be993bf17098b5e50c',1344595);
INSERT INTO _sqlx_migrations VALUES(5,'thread realtime items','2026-12-15 01:08:09',1,X'2fdad8e361dc1f828afacf10bd2eb1f511b02deef7fa234a9c412d0211de126d1cfad54b175c9c3a9731548f9084b437',669867);
INSERT INTO _sqlx_migrations VALUES(6,'thread turn ends','2026-12-15 01:08:09',1,X'02ed82d375adb58b5c0c09e0154f3331d507cea7af446d12324e5653cdba9a91f84afd38cf2a29f33030614689deb9de',480850);
INSERT INTO _sqlx_migrations VALUES(7,'thread item lifecycle timestamps','2026-12-15 01:08:09',1,X'9334adb4cda792116a47b69a19e3840ae3806b08773ef1794043fe0aa72891360acb1a0a8431084d53c568482c5fdd20',2007548);
INSERT INTO _sqlx_migrations VALUES(8,'thread turn root','2026-12-15 01:08:09',1,X'94635cd58535adb1679f4ad07a9d14231b69004405fa88a22db1b6a7e5feac8b6b66ad97ea16fce464b99bff5b3548d3',1139295);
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
INSERT INTO thread_turns VALUES('01a2773e-1e8b-7601-8506-4132077d77f7','01a2773e-1f68-7140-bc4f-5acac2f5ac4c',1,'completed',NULL,1797296889,1797296890,505,'01a2773e-2058-7061-bf32-5c64abcf98c1','msg_1501',642,13,17272,'01a2773e-1f68-7140-bc4f-5acac2f5ac4c');
INSERT INTO thread_turns VALUES('01a2773e-1e8b-7601-8506-4132077d77f7','01a2773e-2181-7153-af87-3678732cb161',14,'completed',NULL,1797296890,1797296890,257,'01a2773e-219b-72f3-9d22-3a73a395ecdd','msg_1502',17272,22,24300,'01a2773e-2181-7153-af87-3678732cb161');
INSERT INTO thread_turns VALUES('01a2773e-1e8b-7601-8506-4132077d77f7','01a2773e-22a8-7e43-9b56-aa26f4a2c5ae',23,'completed',NULL,1797296890,1797296890,104,'01a2773e-22bb-71a0-a2a2-29849a501cef','msg_1503',24300,31,31329,'01a2773e-22a8-7e43-9b56-aa26f4a2c5ae');
INSERT INTO thread_turns VALUES('01a2773e-2340-7ec0-bce5-785bfa6316ef','01a2773e-2398-75f3-ab32-3162fc6afe4d',16,'completed',NULL,1797296890,1797296891,264,'01a2773e-23b3-7d10-b8de-5d6e88f0efc5','msg_1504',2269,24,9293,'01a2773e-2398-75f3-ab32-3162fc6afe4d');
CREATE TABLE thread_items (
    thread_id TEXT NOT NULL,
    turn_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    rollout_ordinal INTEGER NOT NULL,
    created_at_ms INTEGER NOT NULL,
    item_json TEXT NOT NULL, item_type TEXT NOT NULL DEFAULT '', updated_at_ordinal INTEGER NOT NULL DEFAULT 0, started_at_ms INTEGER, completed_at_ms INTEGER,
    PRIMARY KEY (thread_id, turn_id, item_id)
);
INSERT INTO thread_items VALUES('01a2773e-1e8b-7601-8506-4132077d77f7','01a2773e-1f68-7140-bc4f-5acac2f5ac4c','01a2773e-2058-7061-bf32-5c64abcf98c1',8,1797296889945,'{"type":"userMessage","id":"01a2773e-2058-7061-bf32-5c64abcf98c1","clientId":null,"content":[{"type":"text","text":"Revert, first turn.","text_elements":[]}]}','userMessage',8,1797296889945,1797296889945);
INSERT INTO thread_items VALUES('01a2773e-1e8b-7601-8506-4132077d77f7','01a2773e-1f68-7140-bc4f-5acac2f5ac4c','msg_1501',9,1797296890035,'{"type":"agentMessage","moderation":null,"id":"msg_1501","text":"Stand-in answer 1501.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',9,1797296890035,1797296890035);
INSERT INTO thread_items VALUES('01a2773e-1e8b-7601-8506-4132077d77f7','01a2773e-2181-7153-af87-3678732cb161','01a2773e-219b-72f3-9d22-3a73a395ecdd',17,1797296890271,'{"type":"userMessage","id":"01a2773e-219b-72f3-9d22-3a73a395ecdd","clientId":null,"content":[{"type":"text","text":"Revert, second turn.","text_elements":[]}]}','userMessage',17,1797296890271,1797296890271);
INSERT INTO thread_items VALUES('01a2773e-1e8b-7601-8506-4132077d77f7','01a2773e-2181-7153-af87-3678732cb161','msg_1502',18,1797296890357,'{"type":"agentMessage","moderation":null,"id":"msg_1502","text":"Stand-in answer 1502.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',18,1797296890357,1797296890357);
INSERT INTO thread_items VALUES('01a2773e-1e8b-7601-8506-4132077d77f7','01a2773e-22a8-7e43-9b56-aa26f4a2c5ae','01a2773e-22bb-71a0-a2a2-29849a501cef',26,1797296890581,'{"type":"userMessage","id":"01a2773e-22bb-71a0-a2a2-29849a501cef","clientId":null,"content":[{"type":"text","text":"Revert, third turn.","text_elements":[]}]}','userMessage',26,1797296890581,1797296890581);
INSERT INTO thread_items VALUES('01a2773e-1e8b-7601-8506-4132077d77f7','01a2773e-22a8-7e43-9b56-aa26f4a2c5ae','msg_1503',27,1797296890627,'{"type":"agentMessage","moderation":null,"id":"msg_1503","text":"Stand-in answer 1503.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',27,1797296890627,1797296890627);
INSERT INTO thread_items VALUES('01a2773e-2340-7ec0-bce5-785bfa6316ef','01a2773e-2398-75f3-ab32-3162fc6afe4d','01a2773e-23b3-7d10-b8de-5d6e88f0efc5',19,1797296890808,'{"type":"userMessage","id":"01a2773e-23b3-7d10-b8de-5d6e88f0efc5","clientId":null,"content":[{"type":"text","text":"After the revert.","text_elements":[]}]}','userMessage',19,1797296890808,1797296890808);
INSERT INTO thread_items VALUES('01a2773e-2340-7ec0-bce5-785bfa6316ef','01a2773e-2398-75f3-ab32-3162fc6afe4d','msg_1504',20,1797296890986,'{"type":"agentMessage","moderation":null,"id":"msg_1504","text":"Stand-in answer 1504.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',20,1797296890986,1797296890986);
CREATE TABLE thread_history_projection_state (
    thread_id TEXT PRIMARY KEY,
    next_rollout_byte_offset INTEGER NOT NULL,
    next_rollout_ordinal INTEGER NOT NULL
);
INSERT INTO thread_history_projection_state VALUES('01a2773e-1e8b-7601-8506-4132077d77f7',31329,32);
INSERT INTO thread_history_projection_state VALUES('01a2773e-2340-7ec0-bce5-785bfa6316ef',9293,25);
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
