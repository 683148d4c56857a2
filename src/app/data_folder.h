// Where the programs work. SQL_Config.ini, ProxyServer.txt, the SQLite database and log.log are
// all read and written in the working folder, so each front end first picks that folder:
//   -C DIR       DIR, which must exist;
//   --user-data  (the window program; its menu launcher starts it so) the user's data folder;
//   (nothing)    the folder it was started in when that holds an SQL_Config.ini, else the user's
//                data folder, so an installed program works wherever it is started.
// The user's data folder is $XDG_DATA_HOME/vantrel-picture (by default
// ~/.local/share/vantrel-picture), made on first use with the default SQL_Config.ini (the
// embedded SQLite database) and an empty ProxyServer.txt.
#pragma once

#include <string>

namespace vantrel {

// $XDG_DATA_HOME/vantrel-picture, or ~/.local/share/vantrel-picture when it is unset or not an
// absolute path. Empty when no home folder can be found.
std::string UserDataFolder();

// Makes `folder` (with its parents; new folders are the user's own, mode 0700) and whichever of
// the two files it lacks; files already there are left as they are. Returns false with a reason
// in `error`.
bool PrepareDataFolder(const std::string& folder, std::string& error);

// Whether the working folder holds an SQL_Config.ini (anything by that name counts: one that
// cannot be read is the user's to mend, not to be replaced by another folder).
bool WorkingFolderHasConfig();

// Prepares the user's data folder and changes to it. Returns the folder, or an empty text with a
// reason in `error`.
std::string EnterUserDataFolder(std::string& error);

}  // namespace vantrel
