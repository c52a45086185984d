// Output files that appear whole or not at all: each is written under a
// temporary name in its own folder and renamed into place once every one of
// them is complete. A failed or interrupted run leaves none of them behind.
#pragma once
#include <string>
#include <vector>

class output_set {
public:
    output_set() = default;
    ~output_set();  // removes every temporary file not yet renamed
    output_set(const output_set&) = delete;
    output_set& operator=(const output_set&) = delete;

    // Creates the temporary file for `path` now, so that an unwritable
    // folder fails before any work; `temp` is where to write.
    bool reserve(const std::string& path, std::string* temp, std::string* error);

    // Gives up one reserved file: its temporary file goes, nothing is renamed.
    void drop(const std::string& path);

    // Renames every reserved file into place.
    bool commit(std::string* error);

private:
    struct entry {
        std::string path, temp;
    };
    std::vector<entry> entries_;
};

// True when both paths name one existing file (the same device and inode),
// whatever the spelling, links included.
bool same_file(const std::string& a, const std::string& b);

// The error is the reason alone, as for write_sound_file.
bool write_text_file(const std::string& path, const std::string& text, std::string* error);
