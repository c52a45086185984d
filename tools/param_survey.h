// What a host sees of each parameter, found by driving fresh instances of the
// built plug-in: names, display texts at 0, at 1 and at the default, and the
// values a sweep from 0 to 1 shows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct param_facts {
    int32_t row = 0;
    std::string name;
    std::string at_zero, at_one, at_default;  // display texts
    bool read_only = false;    // host values do not move it: a meter or information row
    bool push_button = false;  // the plug-in reports it as momentary
    // Every text a sweep from 0 to 1 shows, when there are at most 8 of them.
    std::vector<std::string> values;
    // The NRPN data entry (controller 6) value that selects each of `values`;
    // empty when NRPN does not reach the row.
    std::vector<int> data_entry;
};

// One record per parameter, row order; false with a reason when the plug-in
// cannot be loaded or does not answer as expected.
bool survey_params(std::vector<param_facts>* facts, std::string* error);
