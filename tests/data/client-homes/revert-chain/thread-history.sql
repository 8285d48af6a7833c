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
INSERT INTO _sqlx_migrations VALUES(1,'thread history','2026-12-15 01:08:27',1,X'2ad9a4ab17df511fb73f03337133de94a172dc0a1f5729b5ef61fe106db03d1a43bdb5978b0cb7d7bc74071d3ca34a92',1100593);
INSERT INTO _sqlx_migrations VALUES(2,'thread items item type','2026-12-15 01:08:27',1,X'ae61dbc1a6422530aa93914dbcac363a0238b86ae1a9d77eb041c75330e1283a0fcf93a043deeefcd6fd2c4037694bc4',1810736);
INSERT INTO _sqlx_migrations VALUES(3,'turn rollout positions','2026-12-15 01:08:27',1,X'a51da2a11df7760d8f8cab221e82b36ce8c0a30f16d44f3602e7f0fbc622ca72f1c3e3ecf22a194e12c2222bdcb51afe',3251060);
INSERT INTO _sqlx_migrations VALUES(4,'thread items updated at ordinal','2026-12-15 01:08:27',1,X'65f33b171bd3aafe9d24728b2ca6a5c720a3ab54aed472998f8acf7489f0d35b2dfd12258a2d17be993bf17098b5e50c',1647457);
INSERT INTO _sqlx_migrations VALUES(5,'thread realtime items','2026-12-15 01:08:27',1,X'2fdad8e361dc1f828afacf10bd2eb1f511b02deef7fa234a9c412d0211de126d1cfad54b175c9c3a9731548f9084b437',682302);
INSERT INTO _sqlx_migrations VALUES(6,'thread turn ends','2026-12-15 01:08:27',1,X'02ed82d375adb58b5c0c09e0154f3331d507cea7af446d12324e5653cdba9a91f84afd38cf2a29f33030614689deb9de',499095);
INSERT INTO _sqlx_migrations VALUES(7,'thread item lifecycle timestamps','2026-12-15 01:08:27',1,X'9334adb4cda792116a47b69a19e3840ae3806b08773ef1794043fe0aa72891360acb1a0a8431084d53c568482c5fdd20',2559582);
INSERT INTO _sqlx_migrations VALUES(8,'thread turn root','2026-12-15 01:08:27',1,X'94635cd58535adb1679f4ad07a9d14231b69004405fa88a22db1b6a7e5feac8b6b66ad97ea16fce464b99bff5b3548d3',1317343);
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
INSERT INTO thread_turns VALUES('01a2773e-6473-79c0-985c-6f8130eb8995','01a2773e-64eb-7190-9bcb-2a715dde62e3',1,'completed',NULL,1797296907,1797296907,359,'01a2773e-65d0-73b3-970a-62f9385ba29a','msg_1601',642,13,17263,'01a2773e-64eb-7190-9bcb-2a715dde62e3');
INSERT INTO thread_turns VALUES('01a2773e-6473-79c0-985c-6f8130eb8995','01a2773e-668b-7973-a4e4-7687a143adef',14,'completed',NULL,1797296907,1797296908,191,'01a2773e-66bf-7133-9804-f54900b5c199','msg_1602',17263,22,24281,'01a2773e-668b-7973-a4e4-7687a143adef');
INSERT INTO thread_turns VALUES('01a2773e-6473-79c0-985c-6f8130eb8995','01a2773e-6759-7dc0-bc66-547aed1c03f7',23,'completed',NULL,1797296908,1797296908,211,'01a2773e-6789-7443-8d7c-f00602aadf2c','msg_1603',24281,31,31300,'01a2773e-6759-7dc0-bc66-547aed1c03f7');
INSERT INTO thread_turns VALUES('01a2773e-6844-71c0-9601-d1ed1f910a3e','01a2773e-6878-7672-a82d-6d7db31b99f7',25,'completed',NULL,1797296908,1797296908,132,'01a2773e-6892-7f93-9f07-63e582b3093c','msg_1604',2269,33,9289,'01a2773e-6878-7672-a82d-6d7db31b99f7');
INSERT INTO thread_turns VALUES('01a2773e-6844-71c0-9601-d1ed1f910a3e','01a2773e-6908-7131-82b8-ef7b60820119',34,'completed',NULL,1797296908,1797296908,131,'01a2773e-691f-7c51-90e7-650993d5f4fe','msg_1605',9289,42,16314,'01a2773e-6908-7131-82b8-ef7b60820119');
INSERT INTO thread_turns VALUES('01a2773e-69ae-7e31-a4c6-b691312be5c2','01a2773e-69e0-7820-b608-d5e9b87af94b',36,'completed',NULL,1797296908,1797296908,181,'01a2773e-69fa-7763-b68b-cb381f4961d2','msg_1606',2268,44,9293,'01a2773e-69e0-7820-b608-d5e9b87af94b');
INSERT INTO thread_turns VALUES('01a2773e-6b66-76e1-b0c1-00d6d78a08bc','01a2773e-6bc0-7043-a65e-bb44c1857998',17,'completed',NULL,1797296909,1797296909,135,'01a2773e-6be8-7ad0-bf4e-f8d0691878c5','msg_1607',3749,25,10766,'01a2773e-6bc0-7043-a65e-bb44c1857998');
CREATE TABLE thread_items (
    thread_id TEXT NOT NULL,
    turn_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    rollout_ordinal INTEGER NOT NULL,
    created_at_ms INTEGER NOT NULL,
    item_json TEXT NOT NULL, item_type TEXT NOT NULL DEFAULT '', updated_at_ordinal INTEGER NOT NULL DEFAULT 0, started_at_ms INTEGER, completed_at_ms INTEGER,
    PRIMARY KEY (thread_id, turn_id, item_id)
);
INSERT INTO thread_items VALUES('01a2773e-6473-79c0-985c-6f8130eb8995','01a2773e-64eb-7190-9bcb-2a715dde62e3','01a2773e-65d0-73b3-970a-62f9385ba29a',8,1797296907729,'{"type":"userMessage","id":"01a2773e-65d0-73b3-970a-62f9385ba29a","clientId":null,"content":[{"type":"text","text":"Chain, turn 1.","text_elements":[]}]}','userMessage',8,1797296907729,1797296907729);
INSERT INTO thread_items VALUES('01a2773e-6473-79c0-985c-6f8130eb8995','01a2773e-64eb-7190-9bcb-2a715dde62e3','msg_1601',9,1797296907827,'{"type":"agentMessage","moderation":null,"id":"msg_1601","text":"Stand-in answer 1601.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',9,1797296907827,1797296907835);
INSERT INTO thread_items VALUES('01a2773e-6473-79c0-985c-6f8130eb8995','01a2773e-668b-7973-a4e4-7687a143adef','01a2773e-66bf-7133-9804-f54900b5c199',17,1797296907975,'{"type":"userMessage","id":"01a2773e-66bf-7133-9804-f54900b5c199","clientId":null,"content":[{"type":"text","text":"Chain, turn 2.","text_elements":[]}]}','userMessage',17,1797296907975,1797296907975);
INSERT INTO thread_items VALUES('01a2773e-6473-79c0-985c-6f8130eb8995','01a2773e-668b-7973-a4e4-7687a143adef','msg_1602',18,1797296908100,'{"type":"agentMessage","moderation":null,"id":"msg_1602","text":"Stand-in answer 1602.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',18,1797296908100,1797296908102);
INSERT INTO thread_items VALUES('01a2773e-6473-79c0-985c-6f8130eb8995','01a2773e-6759-7dc0-bc66-547aed1c03f7','01a2773e-6789-7443-8d7c-f00602aadf2c',26,1797296908171,'{"type":"userMessage","id":"01a2773e-6789-7443-8d7c-f00602aadf2c","clientId":null,"content":[{"type":"text","text":"Chain, turn 3.","text_elements":[]}]}','userMessage',26,1797296908171,1797296908171);
INSERT INTO thread_items VALUES('01a2773e-6473-79c0-985c-6f8130eb8995','01a2773e-6759-7dc0-bc66-547aed1c03f7','msg_1603',27,1797296908321,'{"type":"agentMessage","moderation":null,"id":"msg_1603","text":"Stand-in answer 1603.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',27,1797296908321,1797296908321);
INSERT INTO thread_items VALUES('01a2773e-6844-71c0-9601-d1ed1f910a3e','01a2773e-6878-7672-a82d-6d7db31b99f7','01a2773e-6892-7f93-9f07-63e582b3093c',28,1797296908436,'{"type":"userMessage","id":"01a2773e-6892-7f93-9f07-63e582b3093c","clientId":null,"content":[{"type":"text","text":"Chain, turn 4.","text_elements":[]}]}','userMessage',28,1797296908436,1797296908436);
INSERT INTO thread_items VALUES('01a2773e-6844-71c0-9601-d1ed1f910a3e','01a2773e-6878-7672-a82d-6d7db31b99f7','msg_1604',29,1797296908530,'{"type":"agentMessage","moderation":null,"id":"msg_1604","text":"Stand-in answer 1604.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',29,1797296908530,1797296908531);
INSERT INTO thread_items VALUES('01a2773e-6844-71c0-9601-d1ed1f910a3e','01a2773e-6908-7131-82b8-ef7b60820119','01a2773e-691f-7c51-90e7-650993d5f4fe',37,1797296908577,'{"type":"userMessage","id":"01a2773e-691f-7c51-90e7-650993d5f4fe","clientId":null,"content":[{"type":"text","text":"Chain, turn 5.","text_elements":[]}]}','userMessage',37,1797296908577,1797296908577);
INSERT INTO thread_items VALUES('01a2773e-6844-71c0-9601-d1ed1f910a3e','01a2773e-6908-7131-82b8-ef7b60820119','msg_1605',38,1797296908664,'{"type":"agentMessage","moderation":null,"id":"msg_1605","text":"Stand-in answer 1605.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',38,1797296908664,1797296908665);
INSERT INTO thread_items VALUES('01a2773e-69ae-7e31-a4c6-b691312be5c2','01a2773e-69e0-7820-b608-d5e9b87af94b','01a2773e-69fa-7763-b68b-cb381f4961d2',39,1797296908796,'{"type":"userMessage","id":"01a2773e-69fa-7763-b68b-cb381f4961d2","clientId":null,"content":[{"type":"text","text":"Chain, turn 6.","text_elements":[]}]}','userMessage',39,1797296908796,1797296908796);
INSERT INTO thread_items VALUES('01a2773e-69ae-7e31-a4c6-b691312be5c2','01a2773e-69e0-7820-b608-d5e9b87af94b','msg_1606',40,1797296908927,'{"type":"agentMessage","moderation":null,"id":"msg_1606","text":"Stand-in answer 1606.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',40,1797296908927,1797296908927);
INSERT INTO thread_items VALUES('01a2773e-6b66-76e1-b0c1-00d6d78a08bc','01a2773e-6bc0-7043-a65e-bb44c1857998','01a2773e-6be8-7ad0-bf4e-f8d0691878c5',20,1797296909289,'{"type":"userMessage","id":"01a2773e-6be8-7ad0-bf4e-f8d0691878c5","clientId":null,"content":[{"type":"text","text":"Chain, turn 7.","text_elements":[]}]}','userMessage',20,1797296909289,1797296909289);
INSERT INTO thread_items VALUES('01a2773e-6b66-76e1-b0c1-00d6d78a08bc','01a2773e-6bc0-7043-a65e-bb44c1857998','msg_1607',21,1797296909368,'{"type":"agentMessage","moderation":null,"id":"msg_1607","text":"Stand-in answer 1607.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',21,1797296909368,1797296909368);
CREATE TABLE thread_history_projection_state (
    thread_id TEXT PRIMARY KEY,
    next_rollout_byte_offset INTEGER NOT NULL,
    next_rollout_ordinal INTEGER NOT NULL
);
INSERT INTO thread_history_projection_state VALUES('01a2773e-6473-79c0-985c-6f8130eb8995',31300,32);
INSERT INTO thread_history_projection_state VALUES('01a2773e-6844-71c0-9601-d1ed1f910a3e',16314,43);
INSERT INTO thread_history_projection_state VALUES('01a2773e-69ae-7e31-a4c6-b691312be5c2',9293,45);
INSERT INTO thread_history_projection_state VALUES('01a2773e-6b66-76e1-b0c1-00d6d78a08bc',10766,26);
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
