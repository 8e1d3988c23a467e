-- The PostgreSQL schema at version 4, as the first build on PostgreSQL made it:
-- the migration test starts from it (and from it plus version 5's step).

CREATE TABLE players(
  id BIGSERIAL PRIMARY KEY,
  email TEXT NOT NULL,
  display_name TEXT NOT NULL,
  name_key TEXT UNIQUE,
  password_hash TEXT NOT NULL,
  ref_code BIGINT NOT NULL UNIQUE,
  referrer_id BIGINT REFERENCES players(id) ON DELETE SET NULL,
  referral_pending INTEGER NOT NULL DEFAULT 0,
  referrals BIGINT NOT NULL DEFAULT 0,
  referral_tickets BIGINT NOT NULL DEFAULT 0,
  admin INTEGER NOT NULL DEFAULT 0,
  banned INTEGER NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL);
CREATE UNIQUE INDEX players_email ON players((lower(email COLLATE "C")));
CREATE UNIQUE INDEX players_display_name ON players((lower(display_name COLLATE "C")));
CREATE TABLE sessions(
  id BIGSERIAL PRIMARY KEY,
  token_hash TEXT NOT NULL UNIQUE,
  player_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  delete_confirmed_at BIGINT);
CREATE INDEX sessions_player ON sessions(player_id);
CREATE TABLE devices(
  device_id TEXT PRIMARY KEY,
  player_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  bound_at BIGINT NOT NULL);
CREATE INDEX devices_player ON devices(player_id);
CREATE TABLE counters(
  player_id BIGINT PRIMARY KEY REFERENCES players(id) ON DELETE CASCADE,
  period BIGINT NOT NULL,
  tickets BIGINT NOT NULL DEFAULT 0,
  audio BIGINT NOT NULL DEFAULT 0,
  video BIGINT NOT NULL DEFAULT 0,
  first_login BIGINT NOT NULL DEFAULT 0,
  easy BIGINT NOT NULL DEFAULT 0,
  medium BIGINT NOT NULL DEFAULT 0,
  hard BIGINT NOT NULL DEFAULT 0);
CREATE INDEX counters_period ON counters(period);
CREATE TABLE puzzles(
  period BIGINT NOT NULL,
  difficulty TEXT NOT NULL,
  givens TEXT NOT NULL,
  solution TEXT NOT NULL,
  PRIMARY KEY(period, difficulty));
CREATE TABLE puzzle_submissions(
  id BIGSERIAL PRIMARY KEY,
  player_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  period BIGINT NOT NULL,
  difficulty TEXT NOT NULL,
  correct INTEGER NOT NULL,
  submitted_at BIGINT NOT NULL);
CREATE INDEX puzzle_submissions_player ON puzzle_submissions(player_id, period, difficulty);
CREATE TABLE chat_messages(
  id BIGSERIAL PRIMARY KEY,
  player_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  text TEXT NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  deleted_by BIGINT);
CREATE TABLE chat_reports(
  message_id BIGINT NOT NULL REFERENCES chat_messages(id) ON DELETE CASCADE,
  reporter_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  PRIMARY KEY(message_id, reporter_id));
CREATE TABLE chat_blocks(
  blocker_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  blocked_id BIGINT NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  created_at BIGINT NOT NULL,
  PRIMARY KEY(blocker_id, blocked_id));
CREATE INDEX chat_blocks_blocked ON chat_blocks(blocked_id);
CREATE TABLE draws(
  period BIGINT PRIMARY KEY,
  drawn_at BIGINT NOT NULL,
  winner_id BIGINT REFERENCES players(id) ON DELETE SET NULL,
  winner_name TEXT NOT NULL,
  prize BIGINT NOT NULL,
  winner_tickets BIGINT NOT NULL,
  total_tickets BIGINT NOT NULL,
  seed TEXT,
  commitment TEXT,
  table_digest TEXT);
CREATE TABLE draw_seeds(
  period BIGINT PRIMARY KEY,
  commitment TEXT NOT NULL,
  sealed_seed TEXT NOT NULL,
  created_at BIGINT NOT NULL);
CREATE TABLE draw_entries(
  period BIGINT NOT NULL,
  player_id BIGINT NOT NULL,
  tickets BIGINT NOT NULL,
  PRIMARY KEY(period, player_id));

