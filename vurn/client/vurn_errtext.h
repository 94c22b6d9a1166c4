// Texts of VURN error codes for utilities that do not link the error table:
// read from the installed interface header "<KWE>/include/l_vurnif" (KWE
// unset or empty: its default, vurn/names/path_settings.h), whose error blocks list each code as a
// definition line followed by its text as a comment line.
#pragma once

#include <cstddef>
#include <cstdio>

// The text of code into text (size bytes); 1 when the header gave it, else
// "VURN error <code>" and 0.
int vurn_errtext(int code, char* text, std::size_t size);

// Searches the error blocks of file for code: 1 with its text, 0 when not
// found (or its text line is no well-formed comment).
int errtext_scan(std::FILE* file, char* text, std::size_t size, int code);

// The text of a comment line ("/*", the text, "*/", blanks around them
// skipped); 0 when line is no such comment.
int comment_text(const char* line, char* text, std::size_t size);
