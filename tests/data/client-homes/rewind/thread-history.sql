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
INSERT INTO _sqlx_migrations VALUES(1,'thread history','2026-12-15 01:07:18',1,X'2ad9a4ab17df511fb73f03337133de94a172dc0a1f5729b5ef61fe106db03d1a43bdb5978b0cb7d7bc74071d3ca34a92',1673486);
INSERT INTO _sqlx_migrations VALUES(2,'thread items item type','2026-12-15 01:07:18',1,X'ae61dbc1a6422530aa93914dbcac363a0238b86ae1a9d77eb041c75330e1283a0fcf93a043deeefcd6fd2c4037694bc4',2603455);
INSERT INTO _sqlx_migrations VALUES(3,'turn rollout positions','2026-12-15 01:07:18',1,X'a51da2a11df7760d8f8cab221e82b36ce8c0a30f16d44f3602e7f0fbc622ca72f1c3e3ecf22a194e12c2222bdcb51afe',3807013);
INSERT INTO _sqlx_migrations VALUES(4,'thread items updated at ordinal','2026-12-15 01:07:18',1,X'65f33b171bd3aafe9d24728b2ca6a5c720a3ab54aed472998f8acf7489f0d35b2dfd12258a2d17be993bf17098b5e50c',1811908);
INSERT INTO _sqlx_migrations VALUES(5,'thread realtime items','2026-12-15 01:07:18',1,X'2fdad8e361dc1f828afacf10bd2eb1f511b02deef7fa234a9c412d0211de126d1cfad54b175c9c3a9731548f9084b437',648927);
INSERT INTO _sqlx_migrations VALUES(6,'thread turn ends','2026-12-15 01:07:18',1,X'02ed82d375adb58b5c0c09e0154f3331d507cea7af446d12324e5653cdba9a91f84afd38cf2a29f33030614689deb9de',582291);
INSERT INTO _sqlx_migrations VALUES(7,'thread item lifecycle timestamps','2026-12-15 01:07:18',1,X'9334adb4cda792116a47b69a19e3840ae3806b08773ef1794043fe0aa72891360acb1a0a8431084d53c568482c5fdd20',2728532);
INSERT INTO _sqlx_migrations VALUES(8,'thread turn root','2026-12-15 01:07:18',1,X'94635cd58535adb1679f4ad07a9d14231b69004405fa88a22db1b6a7e5feac8b6b66ad97ea16fce464b99bff5b3548d3',1499267);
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
INSERT INTO thread_turns VALUES('01a2773d-54ec-7612-8aaa-2ffdc67bcd5e','01a2773d-55fe-7711-a733-9c543e510b25',1,'completed',NULL,1797296838,1797296838,570,'01a2773d-5709-7800-945f-0628b9051ce8','msg_1401',669,13,21488,'01a2773d-55fe-7711-a733-9c543e510b25');
INSERT INTO thread_turns VALUES('01a2773d-54ec-7612-8aaa-2ffdc67bcd5e','01a2773d-6f21-7240-8839-0b0f6db8c17b',15,'completed',NULL,1797296844,1797296845,473,'01a2773d-6f60-7701-8926-8f94f738d9d1','msg_1403',24273,23,32661,'01a2773d-6f21-7240-8839-0b0f6db8c17b');
INSERT INTO thread_turns VALUES('01a2773d-54ec-7612-8aaa-2ffdc67bcd5e','01a2773d-872a-7f10-a9fc-2732cbd39a5e',25,'completed',NULL,1797296850,1797296851,254,'01a2773d-8784-7150-be4a-8d4999a4a4a6','msg_1405',35446,33,43834,'01a2773d-872a-7f10-a9fc-2732cbd39a5e');
INSERT INTO thread_turns VALUES('01a2773d-9bef-78b1-9a2d-92bc27347682','01a2773d-abdc-74e1-8716-f0f390b1120c',18,'completed',NULL,1797296860,1797296860,118,'01a2773d-ac17-7642-b184-64eba5c975ba','msg_1407',6386,26,14768,'01a2773d-abdc-74e1-8716-f0f390b1120c');
CREATE TABLE thread_items (
    thread_id TEXT NOT NULL,
    turn_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    rollout_ordinal INTEGER NOT NULL,
    created_at_ms INTEGER NOT NULL,
    item_json TEXT NOT NULL, item_type TEXT NOT NULL DEFAULT '', updated_at_ordinal INTEGER NOT NULL DEFAULT 0, started_at_ms INTEGER, completed_at_ms INTEGER,
    PRIMARY KEY (thread_id, turn_id, item_id)
);
INSERT INTO thread_items VALUES('01a2773d-54ec-7612-8aaa-2ffdc67bcd5e','01a2773d-55fe-7711-a733-9c543e510b25','01a2773d-5709-7800-945f-0628b9051ce8',8,1797296838411,'{"type":"userMessage","id":"01a2773d-5709-7800-945f-0628b9051ce8","clientId":"77a8daae-a932-4faa-9786-5b25542d9966","content":[{"type":"text","text":"Rewind, first turn.","text_elements":[]}]}','userMessage',8,1797296838411,1797296838411);
INSERT INTO thread_items VALUES('01a2773d-54ec-7612-8aaa-2ffdc67bcd5e','01a2773d-55fe-7711-a733-9c543e510b25','msg_1401',9,1797296838634,'{"type":"agentMessage","moderation":null,"id":"msg_1401","text":"Stand-in answer 1401.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',9,1797296838634,1797296838667);
INSERT INTO thread_items VALUES('01a2773d-54ec-7612-8aaa-2ffdc67bcd5e','01a2773d-6f21-7240-8839-0b0f6db8c17b','01a2773d-6f60-7701-8926-8f94f738d9d1',18,1797296844643,'{"type":"userMessage","id":"01a2773d-6f60-7701-8926-8f94f738d9d1","clientId":"44493fe2-45a5-4344-8915-8493bb31b948","content":[{"type":"text","text":"Rewind, second turn.","text_elements":[]}]}','userMessage',18,1797296844643,1797296844643);
INSERT INTO thread_items VALUES('01a2773d-54ec-7612-8aaa-2ffdc67bcd5e','01a2773d-6f21-7240-8839-0b0f6db8c17b','msg_1403',19,1797296844921,'{"type":"agentMessage","moderation":null,"id":"msg_1403","text":"Stand-in answer 1403.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',19,1797296844921,1797296844921);
INSERT INTO thread_items VALUES('01a2773d-54ec-7612-8aaa-2ffdc67bcd5e','01a2773d-872a-7f10-a9fc-2732cbd39a5e','01a2773d-8784-7150-be4a-8d4999a4a4a6',28,1797296850822,'{"type":"userMessage","id":"01a2773d-8784-7150-be4a-8d4999a4a4a6","clientId":"66779c49-ea15-4834-bbd4-56e02287424d","content":[{"type":"text","text":"Rewind, third turn.","text_elements":[]}]}','userMessage',28,1797296850822,1797296850822);
INSERT INTO thread_items VALUES('01a2773d-54ec-7612-8aaa-2ffdc67bcd5e','01a2773d-872a-7f10-a9fc-2732cbd39a5e','msg_1405',29,1797296851038,'{"type":"agentMessage","moderation":null,"id":"msg_1405","text":"Stand-in answer 1405.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',29,1797296851038,1797296851039);
INSERT INTO thread_items VALUES('01a2773d-9bef-78b1-9a2d-92bc27347682','01a2773d-abdc-74e1-8716-f0f390b1120c','01a2773d-ac17-7642-b184-64eba5c975ba',21,1797296860187,'{"type":"userMessage","id":"01a2773d-ac17-7642-b184-64eba5c975ba","clientId":"c1a74579-0b79-4bfc-973a-06169d3c1417","content":[{"type":"text","text":"After the rewind.","text_elements":[]}]}','userMessage',21,1797296860187,1797296860187);
INSERT INTO thread_items VALUES('01a2773d-9bef-78b1-9a2d-92bc27347682','01a2773d-abdc-74e1-8716-f0f390b1120c','msg_1407',22,1797296860244,'{"type":"agentMessage","moderation":null,"id":"msg_1407","text":"Stand-in answer 1407.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',22,1797296860244,1797296860244);
CREATE TABLE thread_history_projection_state (
    thread_id TEXT PRIMARY KEY,
    next_rollout_byte_offset INTEGER NOT NULL,
    next_rollout_ordinal INTEGER NOT NULL
);
INSERT INTO thread_history_projection_state VALUES('01a2773d-54ec-7612-8aaa-2ffdc67bcd5e',43834,34);
INSERT INTO thread_history_projection_state VALUES('01a2773d-9bef-78b1-9a2d-92bc27347682',14768,27);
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
