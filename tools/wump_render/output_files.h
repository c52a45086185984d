// Output files that appear whole or not at all: each is written under a
// temporary name in its own folder and renamed into place once every one of
// them is complete. A failed or interrupted run leaves none of them behind,
// and a run killed outright (SIGKILL, a crash of the machine) leaves a
// temporary file that a later run writing there removes.
#pragma once
#include <functional>
#include <string>
#include <vector>

// A temporary file's name: ".NAME.wump-PID.XXXXXX", the run's PID in it so
// that a later run can tell a leftover from a file a live run is writing.
std::string temporary_pattern(const std::string& dir, const std::string& name, long pid);

class output_set {
public:
    output_set() = default;
    ~output_set();  // removes every temporary file not yet renamed
    output_set(const output_set&) = delete;
    output_set& operator=(const output_set&) = delete;

    // Told of leftovers of earlier runs found beside an output.
    void on_leftover(std::function<void(const std::string&)> tell) { tell_ = std::move(tell); }

    // Creates the temporary file for `path` now, so that an unwritable
    // folder fails before any work; `temp` is where to write. A path that
    // exists and is no regular file (a pipe, a device) is written as it
    // stands: `temp` is the path itself.
    bool reserve(const std::string& path, std::string* temp, std::string* error);

    // Gives up one reserved file: its temporary file goes, nothing is renamed.
    void drop(const std::string& path);

    // Renames every reserved file into place.
    bool commit(std::string* error);

private:
    struct entry {
        std::string path, temp;
        bool direct;  // written in place
    };
    void sweep(const std::string& dir, const std::string& name);

    std::vector<entry> entries_;
    std::function<void(const std::string&)> tell_;
};

// The error is the reason alone, as for write_sound_file.
bool write_text_file(const std::string& path, const std::string& text, std::string* error);
