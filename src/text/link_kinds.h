// What an address found in a page is: a page worth visiting, or a picture (in the classic forms,
// or with the modern forms a task may ask for). Used by the link and picture passes and by the
// picture store's file names. Texts are UTF-8; extensions are compared without regard to letter
// case, every other test is exact and case-sensitive.
#pragma once

#include <string_view>

namespace vantrel {

// Whether `text` equals `lower` (ASCII, in lower case) without regard to the letter case of
// `text`: tag and attribute names, header names, extensions.
bool EqualsAsciiNoCase(std::string_view text, std::string_view lower);

// The blanks of HTML between attributes and around values: space, tab, line feed, carriage
// return, form feed.
inline bool IsHtmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// False for an address that names a script (.js, .mjs), a style sheet (.css) or a non-page file
// (IsNonPageFile); true otherwise, also for an address without any ".". Only the extension of the
// last segment of the path counts, in any letter case: "api.js_thing.html" and "dir.css/page" are
// pages, "a.css?x=1" is a style sheet.
bool IsPageLink(std::string_view address);

// True when the last segment of the address's path (before any "?" or "#") ends in the extension
// of a file that is never a page: a text, data or program source (.txt, .json, .py, .ipynb), an archive (.zip, .gz, .tar,
// ...), a document (.pdf, .doc, ...), audio or video (.mp4, .mp3, ...), a font, a picture.
bool IsNonPageFile(std::string_view address);

// True when the address ends in ".jpg", ".bmp", ".gif", ".png", ".tiff", ".jpeg" or ".ico" in
// any letter case (".JPG", ".Png"), counted from its last "." (which may not be the first byte),
// and holds neither ".js" nor "=".
bool IsPictureUrl(std::string_view address);

// The test of a task that takes modern pictures: also ".webp", ".avif" and ".svg", every
// extension without regard to letter case, and read from the last segment of the path before any
// "?" or "#" (so "thumb.jpg?w=640&h=480" is a picture, "x.js?a.png" is not).
bool IsModernPictureUrl(std::string_view address);

// The picture test a task asked for.
inline bool IsPictureFor(bool modern_pictures, std::string_view address) {
  return modern_pictures ? IsModernPictureUrl(address) : IsPictureUrl(address);
}

}  // namespace vantrel
