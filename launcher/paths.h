#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Path text with Windows rules on every OS: both '\' and '/' separate
// elements, '\' is written, "C:" and "\\host\share" are volume names.

bool isPathSeparator(char c);

// Length of the leading volume name ("C:" or "\\host\share"), 0 when none.
size_t volumeNameLength(std::string_view path);

// The shortest equivalent path: empty and "." elements left out, ".." removes
// the element before it (and vanishes at a root), '\' between elements,
// "." for an empty result.
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with '\' and cleans the result; "." when
// every element is empty.
std::string joinPath(std::initializer_list<std::string_view> elements);

// True for a path that names the same place whatever the current directory:
// a volume followed by a separator, or a UNC volume.
bool isAbsolutePath(std::string_view path);

// `path` made absolute against the directory `cwd` (itself absolute, or
// rooted on a system without volumes) and cleaned.
std::string absolutePath(std::string_view path, std::string_view cwd);

// The same-file test of the program: cleaned forms equal without regard to
// letter case.
bool samePath(std::string_view a, std::string_view b);

// The text after the last '/' or '\', as it stands: empty for a path that
// ends in a separator, the whole text for one without any.
std::string_view lastElement(std::string_view path);

// Everything but the last element, cleaned.
std::string parentDir(std::string_view path);

// Windows-form path text as a POSIX path: '\' becomes '/'. For the POSIX
// platform layer, at the system call.
std::string toNativePath(const std::string& path);

// A POSIX path in Windows form: '/' becomes '\'.
std::string fromNativePath(const std::string& path);

// ASCII lower-casing; other bytes are kept, so UTF-8 text stays valid.
std::string asciiLower(std::string_view text);

// The elements of a list such as PATH or PATHEXT, in order; empty elements
// are left out.
std::vector<std::string> splitList(std::string_view text, char separator);
