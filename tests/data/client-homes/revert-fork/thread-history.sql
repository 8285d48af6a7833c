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
INSERT INTO _sqlx_migrations VALUES(1,'thread history','2026-12-15 01:16:51',1,X'2ad9a4ab17df511fb73f03337133de94a172dc0a1f5729b5ef61fe106db03d1a43bdb5978b0cb7d7bc74071d3ca34a92',2239507);
INSERT INTO _sqlx_migrations VALUES(2,'thread items item type','2026-12-15 01:16:51',1,X'ae61dbc1a6422530aa93914dbcac363a0238b86ae1a9d77eb041c75330e1283a0fcf93a043deeefcd6fd2c4037694bc4',2373831);
INSERT INTO _sqlx_migrations VALUES(3,'turn rollout positions','2026-12-15 01:16:51',1,X'a51da2a11df7760d8f8cab221e82b36ce8c0a30f16d44f3602e7f0fbc622ca72f1c3e3ecf22a194e12c2222bdcb51afe',8046544);
INSERT INTO _sqlx_migrations VALUES(4,'thread items updated at ordinal','2026-12-15 01:16:51',1,X'65f33b171bd3aafe9d24728b2ca6a5c720a3ab54aed472998f8acf7489f0d35b2dfd12258a2d17be993bf17098b5e50c',2720186);
INSERT INTO _sqlx_migrations VALUES(5,'thread realtime items','2026-12-15 01:16:51',1,X'2fdad8e361dc1f828afacf10bd2eb1f511b02deef7fa234a9c412d0211de126d1cfad54b175c9c3a9731548f9084b437',704623);
INSERT INTO _sqlx_migrations VALUES(6,'thread turn ends','2026-12-15 01:16:51',1,X'02ed82d375adb58b5c0c09e0154f3331d507cea7af446d12324e5653cdba9a91f84afd38cf2a29f33030614689deb9de',420836);
INSERT INTO _sqlx_migrations VALUES(7,'thread item lifecycle timestamps','2026-12-15 01:16:51',1,X'9334adb4cda792116a47b69a19e3840ae3806b08773ef1794043fe0aa72891360acb1a0a8431084d53c568482c5fdd20',2327543);
INSERT INTO _sqlx_migrations VALUES(8,'thread turn root','2026-12-15 01:16:51',1,X'94635cd58535adb1679f4ad07a9d14231b69004405fa88a22db1b6a7e5feac8b6b66ad97ea16fce464b99bff5b3548d3',1273890);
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
INSERT INTO thread_turns VALUES('01a27746-11f7-79e1-be60-351210ffc537','01a27746-12f1-7d42-ba5f-a05a2d956d08',1,'completed',NULL,1797297410,1797297411,778,'01a27746-1425-7892-8e35-4cce0e362b78','msg_2201',642,13,17294,'01a27746-12f1-7d42-ba5f-a05a2d956d08');
INSERT INTO thread_turns VALUES('01a27746-11f7-79e1-be60-351210ffc537','01a27746-16c3-7450-a88e-f5b5ce284873',14,'completed',NULL,1797297411,1797297412,303,'01a27746-16d8-7c03-bad1-a15372939410','msg_2202',17294,22,24342,'01a27746-16c3-7450-a88e-f5b5ce284873');
INSERT INTO thread_turns VALUES('01a27746-1814-7622-9700-978fb1214b17','01a27746-1929-7c53-96f7-f4899d1120ba',16,'completed',NULL,1797297412,1797297412,463,'01a27746-1943-7091-a949-295e5fe799b2','msg_2203',2269,24,9301,'01a27746-1929-7c53-96f7-f4899d1120ba');
INSERT INTO thread_turns VALUES('01a27746-3968-7571-af08-eaee7c8570f4','01a27746-3af5-7bf3-b409-06e597d8dd5b',28,'completed',NULL,1797297421,1797297421,170,'01a27746-3b5f-7073-8801-560332341171','msg_2204',3800,38,12124,'01a27746-3af5-7bf3-b409-06e597d8dd5b');
CREATE TABLE thread_items (
    thread_id TEXT NOT NULL,
    turn_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    rollout_ordinal INTEGER NOT NULL,
    created_at_ms INTEGER NOT NULL,
    item_json TEXT NOT NULL, item_type TEXT NOT NULL DEFAULT '', updated_at_ordinal INTEGER NOT NULL DEFAULT 0, started_at_ms INTEGER, completed_at_ms INTEGER,
    PRIMARY KEY (thread_id, turn_id, item_id)
);
INSERT INTO thread_items VALUES('01a27746-11f7-79e1-be60-351210ffc537','01a27746-12f1-7d42-ba5f-a05a2d956d08','01a27746-1425-7892-8e35-4cce0e362b78',8,1797297411112,'{"type":"userMessage","id":"01a27746-1425-7892-8e35-4cce0e362b78","clientId":null,"content":[{"type":"text","text":"Revert-fork, first turn.","text_elements":[]}]}','userMessage',8,1797297411112,1797297411112);
INSERT INTO thread_items VALUES('01a27746-11f7-79e1-be60-351210ffc537','01a27746-12f1-7d42-ba5f-a05a2d956d08','msg_2201',9,1797297411565,'{"type":"agentMessage","moderation":null,"id":"msg_2201","text":"Stand-in answer 2201.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',9,1797297411565,1797297411565);
INSERT INTO thread_items VALUES('01a27746-11f7-79e1-be60-351210ffc537','01a27746-16c3-7450-a88e-f5b5ce284873','01a27746-16d8-7c03-bad1-a15372939410',17,1797297411801,'{"type":"userMessage","id":"01a27746-16d8-7c03-bad1-a15372939410","clientId":null,"content":[{"type":"text","text":"Revert-fork, second turn.","text_elements":[]}]}','userMessage',17,1797297411801,1797297411801);
INSERT INTO thread_items VALUES('01a27746-11f7-79e1-be60-351210ffc537','01a27746-16c3-7450-a88e-f5b5ce284873','msg_2202',18,1797297411962,'{"type":"agentMessage","moderation":null,"id":"msg_2202","text":"Stand-in answer 2202.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',18,1797297411962,1797297411962);
INSERT INTO thread_items VALUES('01a27746-1814-7622-9700-978fb1214b17','01a27746-1929-7c53-96f7-f4899d1120ba','01a27746-1943-7091-a949-295e5fe799b2',19,1797297412421,'{"type":"userMessage","id":"01a27746-1943-7091-a949-295e5fe799b2","clientId":null,"content":[{"type":"text","text":"After the revert.","text_elements":[]}]}','userMessage',19,1797297412421,1797297412421);
INSERT INTO thread_items VALUES('01a27746-1814-7622-9700-978fb1214b17','01a27746-1929-7c53-96f7-f4899d1120ba','msg_2203',20,1797297412676,'{"type":"agentMessage","moderation":null,"id":"msg_2203","text":"Stand-in answer 2203.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',20,1797297412676,1797297412676);
INSERT INTO thread_items VALUES('01a27746-3968-7571-af08-eaee7c8570f4','01a27746-3af5-7bf3-b409-06e597d8dd5b','01a27746-3b5f-7073-8801-560332341171',33,1797297421152,'{"type":"userMessage","id":"01a27746-3b5f-7073-8801-560332341171","clientId":null,"content":[{"type":"text","text":"Fork after the revert.","text_elements":[]}]}','userMessage',33,1797297421152,1797297421152);
INSERT INTO thread_items VALUES('01a27746-3968-7571-af08-eaee7c8570f4','01a27746-3af5-7bf3-b409-06e597d8dd5b','msg_2204',34,1797297421247,'{"type":"agentMessage","moderation":null,"id":"msg_2204","text":"Stand-in answer 2204.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',34,1797297421247,1797297421247);
CREATE TABLE thread_history_projection_state (
    thread_id TEXT PRIMARY KEY,
    next_rollout_byte_offset INTEGER NOT NULL,
    next_rollout_ordinal INTEGER NOT NULL
);
INSERT INTO thread_history_projection_state VALUES('01a27746-11f7-79e1-be60-351210ffc537',24342,23);
INSERT INTO thread_history_projection_state VALUES('01a27746-1814-7622-9700-978fb1214b17',9301,25);
INSERT INTO thread_history_projection_state VALUES('01a27746-3968-7571-af08-eaee7c8570f4',12124,39);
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
