// Standard input and output as files of the tool ("-" names them), and what
// a command owes a pipeline: a closed pipe downstream ends it quietly, and
// output that could not be written is a failure.
#pragma once
#include <string>

// "-": standard input for an input, standard output for an output.
bool is_standard(const std::string& path);

// A file's name in messages: "standard input" / "standard output" for "-".
std::string input_name(const std::string& path);
std::string output_name(const std::string& path);

// The C library's text for an error number in the tool's lower-case form
// ("no such file or directory").
std::string system_error_text(int errnum);

// Writes stop raising SIGPIPE and fail with EPIPE instead, so that the tool
// removes its temporary files first.
void ignore_broken_pipes();
// Told by a writer that met EPIPE: the reader downstream has gone.
void note_closed_pipe();
bool pipe_closed();
// Ends the process as a closed pipe ends any command, with no message: by
// SIGPIPE. The caller has cleaned up.
[[noreturn]] void end_for_closed_pipe();

// Flushes standard output; false with the reason when it could not be
// written (a full disk, a closed pipe: see pipe_closed).
bool flush_standard_output(std::string* error);
// Standard error met a write error at some time.
bool standard_error_failed();
