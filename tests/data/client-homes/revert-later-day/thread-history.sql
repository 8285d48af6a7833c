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
INSERT INTO _sqlx_migrations VALUES(1,'thread history','2026-12-15 01:17:22',1,X'2ad9a4ab17df511fb73f03337133de94a172dc0a1f5729b5ef61fe106db03d1a43bdb5978b0cb7d7bc74071d3ca34a92',5241837);
INSERT INTO _sqlx_migrations VALUES(2,'thread items item type','2026-12-15 01:17:22',1,X'ae61dbc1a6422530aa93914dbcac363a0238b86ae1a9d77eb041c75330e1283a0fcf93a043deeefcd6fd2c4037694bc4',1664730);
INSERT INTO _sqlx_migrations VALUES(3,'turn rollout positions','2026-12-15 01:17:22',1,X'a51da2a11df7760d8f8cab221e82b36ce8c0a30f16d44f3602e7f0fbc622ca72f1c3e3ecf22a194e12c2222bdcb51afe',3817543);
INSERT INTO _sqlx_migrations VALUES(4,'thread items updated at ordinal','2026-12-15 01:17:22',1,X'65f33b171bd3aafe9d24728b2ca6a5c720a3ab54aed472998f8acf7489f0d35b2dfd12258a2d17be993bf17098b5e50c',2009552);
INSERT INTO _sqlx_migrations VALUES(5,'thread realtime items','2026-12-15 01:17:22',1,X'2fdad8e361dc1f828afacf10bd2eb1f511b02deef7fa234a9c412d0211de126d1cfad54b175c9c3a9731548f9084b437',848605);
INSERT INTO _sqlx_migrations VALUES(6,'thread turn ends','2026-12-15 01:17:22',1,X'02ed82d375adb58b5c0c09e0154f3331d507cea7af446d12324e5653cdba9a91f84afd38cf2a29f33030614689deb9de',481230);
INSERT INTO _sqlx_migrations VALUES(7,'thread item lifecycle timestamps','2026-12-15 01:17:22',1,X'9334adb4cda792116a47b69a19e3840ae3806b08773ef1794043fe0aa72891360acb1a0a8431084d53c568482c5fdd20',6680680);
INSERT INTO _sqlx_migrations VALUES(8,'thread turn root','2026-12-15 01:17:22',1,X'94635cd58535adb1679f4ad07a9d14231b69004405fa88a22db1b6a7e5feac8b6b66ad97ea16fce464b99bff5b3548d3',1571012);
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
INSERT INTO thread_turns VALUES('01a27746-8de7-78b3-888a-ec566ba63737','01a27746-8e39-7930-ac22-128d0d8f5043',1,'completed',NULL,1797297442,1797297442,574,'01a27746-8f79-7ab2-bd4e-674082a7da44','msg_2301',642,13,17290,'01a27746-8e39-7930-ac22-128d0d8f5043');
INSERT INTO thread_turns VALUES('01a27746-8de7-78b3-888a-ec566ba63737','01a27746-9093-7ff2-ab35-7cb5e88b1ef2',14,'completed',NULL,1797297442,1797297443,288,'01a27746-910c-7d03-826d-d5d17f759252','msg_2302',17290,22,24334,'01a27746-9093-7ff2-ab35-7cb5e88b1ef2');
INSERT INTO thread_turns VALUES('01a27748-2e07-7fe3-a64d-056b843d1446','01a27748-2f4a-7543-bd21-98d2b1818ab9',16,'completed',NULL,1797297549,1797297549,229,'01a27748-2f6f-7271-b888-2eb9b8af8ae9','msg_2303',2269,26,10925,'01a27748-2f4a-7543-bd21-98d2b1818ab9');
CREATE TABLE thread_items (
    thread_id TEXT NOT NULL,
    turn_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    rollout_ordinal INTEGER NOT NULL,
    created_at_ms INTEGER NOT NULL,
    item_json TEXT NOT NULL, item_type TEXT NOT NULL DEFAULT '', updated_at_ordinal INTEGER NOT NULL DEFAULT 0, started_at_ms INTEGER, completed_at_ms INTEGER,
    PRIMARY KEY (thread_id, turn_id, item_id)
);
INSERT INTO thread_items VALUES('01a27746-8de7-78b3-888a-ec566ba63737','01a27746-8e39-7930-ac22-128d0d8f5043','01a27746-8f79-7ab2-bd4e-674082a7da44',8,1797297442682,'{"type":"userMessage","id":"01a27746-8f79-7ab2-bd4e-674082a7da44","clientId":null,"content":[{"type":"text","text":"First day, first turn.","text_elements":[]}]}','userMessage',8,1797297442682,1797297442682);
INSERT INTO thread_items VALUES('01a27746-8de7-78b3-888a-ec566ba63737','01a27746-8e39-7930-ac22-128d0d8f5043','msg_2301',9,1797297442836,'{"type":"agentMessage","moderation":null,"id":"msg_2301","text":"Stand-in answer 2301.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',9,1797297442836,1797297442836);
INSERT INTO thread_items VALUES('01a27746-8de7-78b3-888a-ec566ba63737','01a27746-9093-7ff2-ab35-7cb5e88b1ef2','01a27746-910c-7d03-826d-d5d17f759252',17,1797297443087,'{"type":"userMessage","id":"01a27746-910c-7d03-826d-d5d17f759252","clientId":null,"content":[{"type":"text","text":"First day, second turn.","text_elements":[]}]}','userMessage',17,1797297443087,1797297443087);
INSERT INTO thread_items VALUES('01a27746-8de7-78b3-888a-ec566ba63737','01a27746-9093-7ff2-ab35-7cb5e88b1ef2','msg_2302',18,1797297443240,'{"type":"agentMessage","moderation":null,"id":"msg_2302","text":"Stand-in answer 2302.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',18,1797297443240,1797297443241);
INSERT INTO thread_items VALUES('01a27748-2e07-7fe3-a64d-056b843d1446','01a27748-2f4a-7543-bd21-98d2b1818ab9','01a27748-2f6f-7271-b888-2eb9b8af8ae9',21,1797297549168,'{"type":"userMessage","id":"01a27748-2f6f-7271-b888-2eb9b8af8ae9","clientId":null,"content":[{"type":"text","text":"Next day, after the revert.","text_elements":[]}]}','userMessage',21,1797297549168,1797297549168);
INSERT INTO thread_items VALUES('01a27748-2e07-7fe3-a64d-056b843d1446','01a27748-2f4a-7543-bd21-98d2b1818ab9','msg_2303',22,1797297549264,'{"type":"agentMessage","moderation":null,"id":"msg_2303","text":"Stand-in answer 2303.","phase":null,"memoryCitation":null,"delivery":null,"questions":null}','agentMessage',22,1797297549264,1797297549264);
CREATE TABLE thread_history_projection_state (
    thread_id TEXT PRIMARY KEY,
    next_rollout_byte_offset INTEGER NOT NULL,
    next_rollout_ordinal INTEGER NOT NULL
);
INSERT INTO thread_history_projection_state VALUES('01a27746-8de7-78b3-888a-ec566ba63737',24334,23);
INSERT INTO thread_history_projection_state VALUES('01a27748-2e07-7fe3-a64d-056b843d1446',10925,27);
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
