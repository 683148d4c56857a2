-- Tables of Vantrel-Picture for SQL Server (2016 or later). The program creates what is missing
-- when it connects; this script is for an administrator who prefers to create them beforehand:
--   CREATE DATABASE [Vantrel-Picture];
--   sqlcmd -d Vantrel-Picture -i sql/sqlserver.sql
-- Texts are NVARCHAR (Unicode). ID is assigned on insert (IDENTITY).
-- A nonclustered index key holds at most 1700 bytes, so indexed texts have bounded lengths: a
-- recorded page address is at most 100 bytes, start addresses fit 400 characters and picture
-- addresses 450. Block markers may be long HTML, so t_Block is indexed by its host only.
-- Uniqueness is kept by the program's look-up before each insert; the indexes are not unique.

CREATE TABLE t_Url (
  ID INT IDENTITY(1,1) PRIMARY KEY,
  Url NVARCHAR(400),
  RootUrl NVARCHAR(400),
  ParentUrl NVARCHAR(MAX),
  Depth INT
);
CREATE INDEX ix_t_Url_RootUrl_Url ON t_Url (RootUrl, Url);

CREATE TABLE t_Picture (
  ID INT IDENTITY(1,1) PRIMARY KEY,
  Picture NVARCHAR(450),
  RootUrl NVARCHAR(400),
  ParentUrl NVARCHAR(MAX)
);
CREATE INDEX ix_t_Picture_RootUrl_Picture ON t_Picture (RootUrl, Picture);

CREATE TABLE t_Block (
  ID INT IDENTITY(1,1) PRIMARY KEY,
  HostName NVARCHAR(255),
  StartBlock NVARCHAR(MAX),
  EndBlock NVARCHAR(MAX)
);
CREATE INDEX ix_t_Block_HostName ON t_Block (HostName);

CREATE TABLE t_PicKeyWord (
  ID INT IDENTITY(1,1) PRIMARY KEY,
  KeyWord NVARCHAR(200),
  IsEnglish INT
);
CREATE INDEX ix_t_PicKeyWord_KeyWord ON t_PicKeyWord (KeyWord);

CREATE TABLE t_PicKeyWordDetail (
  ID INT IDENTITY(1,1) PRIMARY KEY,
  KeyWordDetail NVARCHAR(200),
  KeyWordID INT
);
CREATE INDEX ix_t_PicKeyWordDetail_KeyWordDetail ON t_PicKeyWordDetail (KeyWordDetail);
CREATE INDEX ix_t_PicKeyWordDetail_KeyWordID ON t_PicKeyWordDetail (KeyWordID);
