// Writes the user guide's parameter and preset tables from what the built
// plug-in shows a host, between the guide's "begin generated" and "end
// generated" marks.
//
// Usage: zw-guide-tables --update GUIDE PRESETS_DIR   rewrites the tables in GUIDE
//        zw-guide-tables --check GUIDE PRESETS_DIR    exits 1 when they are not current
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "param_survey.h"
#include "test_host.h"
#include "tools/wump_render/param_rows.h"

namespace {

namespace fs = std::filesystem;

// Builds two Markdown tables in memory and sets them into a copy of the guide, which is then
// either compared with the original or written back. The surveyed parameter facts feed both
// tables: one row each in the first, and the names, defaults and row numbers of the second. The
// preset table also loads each preset text into a plug-in instance and reads back what it
// displays. The survey must therefore run before either table is built.
const char* const regenerate = "ninja -C build/native guide-tables";

std::string cell(const std::string& text) { return text.empty() ? "(empty)" : "`" + text + "`"; }

// The order of the tests matters: a push button that is also read-only shows as a push button, and
// a parameter without listed values shows its two end texts as a range. Values Off and On with
// data entries 0 and 127 give `Off` (0), `On` (127).
std::string values_cell(const param_facts& f) {
    if (f.push_button) return "push button";
    if (f.read_only) return "read-only";
    if (f.values.empty()) return cell(f.at_zero) + " to " + cell(f.at_one);
    std::string out;
    for (size_t k = 0; k < f.values.size(); ++k) {
        if (k) out += ", ";
        out += cell(f.values[k]);
        // When data_entry is not empty it must hold a number for each value, since both are read
        // with the same index.
        if (!f.data_entry.empty()) out += " (" + std::to_string(f.data_entry[k]) + ")";
    }
    return out;
}

std::string parameter_table(const std::vector<param_facts>& facts) {
    std::string out =
        "| Row | Key | Name | Values (NRPN data entry) | Default |\n"
        "|---:|---|---|---|---|\n";
    // The key is what `wump-render --set` takes and `--list` shows.
    for (const param_facts& f : facts) {
        // Rows from param_row_count on have no key, so their cell stays blank.
        const std::string key = f.row < param_row_count ? "`" + std::string(param_row_at(f.row).key) + "`" : "";
        out += "| " + std::to_string(f.row) + " | " + key + " | " + f.name + " | " + values_cell(f) + " | " +
               cell(f.at_default) + " |\n";
    }
    return out;
}

struct preset_text {
    std::string name;
    std::vector<char> chunk;
};

// Turns each .txt file back into a chunk: the first line without its newline, plus the terminating
// NUL that a text file doesn't carry. The file's stem becomes the column heading.
std::vector<preset_text> read_presets(const std::string& dir) {
    std::vector<preset_text> presets;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".txt") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string line;
        std::getline(in, line);
        preset_text p{e.path().stem().string(), std::vector<char>(line.begin(), line.end())};
        p.chunk.push_back('\0');
        presets.push_back(p);
    }
    // Directory order is unspecified; sorting keeps the columns the same from run to run, which
    // the comparison in --check relies on.
    std::sort(presets.begin(), presets.end(), [](const preset_text& a, const preset_text& b) { return a.name < b.name; });
    return presets;
}

// Every setting that some preset changes, with the preset's texts; changed ones in bold.
std::string preset_table(const std::vector<param_facts>& facts, const std::vector<preset_text>& presets) {
    std::vector<std::vector<std::string>> shown(presets.size());
    for (size_t p = 0; p < presets.size(); ++p) {
        // A new instance for each preset keeps one preset's settings out of the next column.
        test_plugin plugin;
        plugin.restore(presets[p].chunk);
        for (const param_facts& f : facts) shown[p].push_back(plugin.display(f.row));
    }
    std::string out = "| Setting | Default |";
    std::string rule = "|---|---|";
    for (const preset_text& p : presets) {
        out += " " + p.name + " |";
        rule += "---|";
    }
    out += "\n" + rule + "\n";
    for (const param_facts& f : facts) {
        if (f.read_only || f.push_button) continue;
        // The texts were stored in the order of facts but are looked up by row number, so facts
        // must list the rows from 0 upwards without gaps.
        const size_t r = static_cast<size_t>(f.row);
        // Compares displayed texts, not values, so a change too small to alter the text doesn't
        // count. Without presets no row qualifies and only the heading remains.
        const bool changed = std::any_of(shown.begin(), shown.end(), [&](const auto& s) { return s[r] != f.at_default; });
        if (!changed) continue;
        out += "| " + f.name + " | " + cell(f.at_default) + " |";
        // With default A and presets showing A and B, the cells after the default are `A` and
        // **`B`**.
        for (const auto& s : shown) out += " " + (s[r] == f.at_default ? cell(s[r]) : "**" + cell(s[r]) + "**") + " |";
        out += "\n";
    }
    return out;
}

// Replaces what lies between the marks of `section`; false when the marks are missing.
bool replace_section(std::string* doc, const std::string& section, const std::string& body) {
    // The mark includes the regenerate command and the newline, so changing that command means
    // changing the marks in the guide too.
    const std::string begin = "<!-- begin generated: " + section + " (" + regenerate + ") -->\n";
    const std::string end = "<!-- end generated: " + section + " -->";
    const size_t b = doc->find(begin);
    if (b == std::string::npos) return false;
    const size_t from = b + begin.size();
    // Searching from the end of the begin mark ensures that the end mark found is one that follows
    // it.
    const size_t e = doc->find(end, from);
    if (e == std::string::npos) return false;
    // Both marks stay in place, so the next run can find them again.
    doc->replace(from, e - from, body);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool update = argc == 4 && std::strcmp(argv[1], "--update") == 0;
    const bool check = argc == 4 && std::strcmp(argv[1], "--check") == 0;
    if (!update && !check) {
        std::fprintf(stderr, "usage: zw-guide-tables --update|--check GUIDE PRESETS_DIR\n");
        return 2;
    }
    const std::string guide_path = argv[2];
    std::ifstream in(guide_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", guide_path.c_str());
        return 1;
    }
    const std::string guide((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::vector<param_facts> facts;
    std::string error;
    if (!survey_params(&facts, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::vector<preset_text> presets = read_presets(argv[3]);

    // Works on a copy, so a missing mark in either section ends the run with the guide file
    // untouched.
    std::string made = guide;
    for (const auto& [section, body] : {std::make_pair(std::string("parameters"), parameter_table(facts)),
                                        std::make_pair(std::string("presets"), preset_table(facts, presets))}) {
        if (!replace_section(&made, section, body)) {
            std::fprintf(stderr, "%s has no marks for the generated %s table\n", guide_path.c_str(), section.c_str());
            return 1;
        }
    }
    if (check) {
        if (made == guide) return 0;
        std::fprintf(stderr, "the tables in %s are not what the plug-in shows; regenerate with: %s\n",
                     guide_path.c_str(), regenerate);
        return 1;
    }
    // An already current guide isn't rewritten.
    if (made != guide) {
        std::ofstream out(guide_path, std::ios::binary);
        // The flush brings out write errors while they can still be reported.
        if (!(out << made).flush()) {
            std::fprintf(stderr, "cannot write %s\n", guide_path.c_str());
            return 1;
        }
    }
    return 0;
}
