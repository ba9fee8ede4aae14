// The standard streams of the launcher's console output (-headless, the flag
// list, start-up errors). Implemented in console_posix.cc and
// console_win32.cc; call from the first thread before anything is written.
#pragma once

namespace platform {

// Makes standard output and error reach the terminal the launcher was started
// from. On POSIX they already do. On Windows the launcher is a window program
// and gets no console of its own: standard handles it was given (a pipe, a
// file, Wine's Unix descriptors) are kept; otherwise it attaches to its
// parent's console and reopens the C and C++ streams onto it. Without either
// the output is dropped (the log file still has every line). Returns whether
// the output goes somewhere.
bool UseParentConsole();

// Call first thing, before anything opens a file. Standard input, output and
// error that the launcher was started without (closed, as some desktops and
// service managers start programs) are opened on the null device: otherwise
// the log file would take descriptor 1 and get every line twice, or the
// install lock a stray one. And a standard output whose reader has gone (a
// pipe into `head`) makes writes fail instead of ending the process; the
// game still starts with the system's default for that. Nothing on Windows.
void PrepareStandardStreams();

// The width in columns of the terminal standard error writes to; 0 when it
// goes to a pipe, a file or nowhere.
int StderrTerminalColumns();

}  // namespace platform
