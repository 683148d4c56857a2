-- Tables of Vantrel-Picture for SQL Server (2016 or later). The program creates what is missing
-- when it connects; this script is for an administrator who prefers to create them beforehand:
--   CREATE DATABASE [Vantrel-Picture];
--   sqlcmd -d Vantrel-Picture -i sql/sqlserver.sql
-- Every statement is skipped where its table, column or index exists, so the script may run again
-- on a database made by an earlier version: it widens the address columns, adds the instance
-- column of t_Url and t_Picture and t_Instance, and keeps the rows. GO ends a batch, so that a
-- column added by one statement is known to the next.
-- Texts are NVARCHAR (Unicode). ID is assigned on insert (IDENTITY).
-- Page and picture addresses hold up to 2000 characters, start addresses 800. A nonclustered index
-- key holds at most 1700 bytes, so the crawl's indexes are keyed by instance and start address and
-- carry the address as an included column: a look-up reads the index entries of one task. Block
-- markers may be long HTML, so t_Block is indexed by its host only.
-- Uniqueness is kept by the program's look-up before each insert; the indexes are not unique.
-- Several programs (on several machines) may crawl into one database: each is a row of
-- t_Instance, and writes its t_Url and t_Picture rows under its ID (InstanceId).

IF OBJECT_ID(N't_Url', N'U') IS NULL CREATE TABLE t_Url (
  ID INT IDENTITY(1,1) PRIMARY KEY,
  Url NVARCHAR(2000),
  RootUrl NVARCHAR(800),
  ParentUrl NVARCHAR(MAX),
  Depth INT,
  InstanceId INT NOT NULL DEFAULT 0
);
DROP INDEX IF EXISTS ix_t_Url_RootUrl_Url ON t_Url;
ALTER TABLE t_Url ALTER COLUMN Url NVARCHAR(2000);
ALTER TABLE t_Url ALTER COLUMN RootUrl NVARCHAR(800);
IF COL_LENGTH(N't_Url', N'InstanceId') IS NULL ALTER TABLE t_Url ADD InstanceId INT NOT NULL DEFAULT 0;
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_t_Url_Instance_RootUrl' AND object_id = OBJECT_ID(N't_Url'))
  CREATE INDEX ix_t_Url_Instance_RootUrl ON t_Url (InstanceId, RootUrl) INCLUDE (Url);

IF OBJECT_ID(N't_Picture', N'U') IS NULL CREATE TABLE t_Picture (
  ID INT IDENTITY(1,1) PRIMARY KEY,
  Picture NVARCHAR(2000),
  RootUrl NVARCHAR(800),
  ParentUrl NVARCHAR(MAX),
  InstanceId INT NOT NULL DEFAULT 0
);
DROP INDEX IF EXISTS ix_t_Picture_RootUrl_Picture ON t_Picture;
ALTER TABLE t_Picture ALTER COLUMN Picture NVARCHAR(2000);
ALTER TABLE t_Picture ALTER COLUMN RootUrl NVARCHAR(800);
IF COL_LENGTH(N't_Picture', N'InstanceId') IS NULL ALTER TABLE t_Picture ADD InstanceId INT NOT NULL DEFAULT 0;
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_t_Picture_Instance_RootUrl' AND object_id = OBJECT_ID(N't_Picture'))
  CREATE INDEX ix_t_Picture_Instance_RootUrl ON t_Picture (InstanceId, RootUrl) INCLUDE (Picture);

-- StartTime and Heartbeat: "YYYY-MM-DD HH:MM:SS" in UTC, by the clock of the program's machine.
IF OBJECT_ID(N't_Instance', N'U') IS NULL CREATE TABLE t_Instance (
  ID INT IDENTITY(1,1) PRIMARY KEY,
  HostName NVARCHAR(255),
  Folder NVARCHAR(MAX),
  ProcessId INT,
  StartTime NVARCHAR(19),
  Heartbeat NVARCHAR(19)
);

IF OBJECT_ID(N't_Block', N'U') IS NULL CREATE TABLE t_Block (
  ID INT IDENTITY(1,1) PRIMARY KEY,
  HostName NVARCHAR(255),
  StartBlock NVARCHAR(MAX),
  EndBlock NVARCHAR(MAX)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_t_Block_HostName' AND object_id = OBJECT_ID(N't_Block'))
  CREATE INDEX ix_t_Block_HostName ON t_Block (HostName);

IF OBJECT_ID(N't_PicKeyWord', N'U') IS NULL CREATE TABLE t_PicKeyWord (
  ID INT IDENTITY(1,1) PRIMARY KEY,
  KeyWord NVARCHAR(200),
  IsEnglish INT
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_t_PicKeyWord_KeyWord' AND object_id = OBJECT_ID(N't_PicKeyWord'))
  CREATE INDEX ix_t_PicKeyWord_KeyWord ON t_PicKeyWord (KeyWord);

IF OBJECT_ID(N't_PicKeyWordDetail', N'U') IS NULL CREATE TABLE t_PicKeyWordDetail (
  ID INT IDENTITY(1,1) PRIMARY KEY,
  KeyWordDetail NVARCHAR(200),
  KeyWordID INT
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_t_PicKeyWordDetail_KeyWordDetail' AND object_id = OBJECT_ID(N't_PicKeyWordDetail'))
  CREATE INDEX ix_t_PicKeyWordDetail_KeyWordDetail ON t_PicKeyWordDetail (KeyWordDetail);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_t_PicKeyWordDetail_KeyWordID' AND object_id = OBJECT_ID(N't_PicKeyWordDetail'))
  CREATE INDEX ix_t_PicKeyWordDetail_KeyWordID ON t_PicKeyWordDetail (KeyWordID);
