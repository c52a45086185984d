/*
 * Sets one plug-in row from text a user typed, by moving the hosted plug-in's parameter and
 * reading back the texts it shows. apply_setting finds the row, notes its host value and passes
 * the text to the handler for the row's kind; if the handler refuses, the old host value is put
 * back. For a value row, parse_quantity reads both the user's text and the plug-in's texts, so the
 * two can be compared in one unit while the handler searches. Probing changes the live parameter,
 * so its value is settled only once apply_setting returns.
 */
#include "tools/wump_render/param_settings.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "tools/wump_render/param_rows.h"

namespace {

std::string lower(const std::string& s) {
    std::string out;
    for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Lower case without blanks: "0.25 MS" and "0.25ms" are the same option.
std::string folded(const std::string& s) {
    std::string out;
    for (char c : lower(s))
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The number at the start of `s`, what its last digit is worth, and the rest.
bool leading_number(const std::string& s, double* value, double* step, std::string* rest) {
    const char* begin = s.c_str();
    char* end = nullptr;
    *value = std::strtod(begin, &end);
    // strtod also reads "inf" and "nan". Infinity is kept, as a level may show "-inf dB", but NaN
    // is refused: it compares false with everything and would slip through the range check in
    // set_value_row.
    if (end == begin || std::isnan(*value)) return false;
    const std::string digits(begin, static_cast<size_t>(end - begin));
    const size_t point = digits.find('.');
    // Two digits after the point in "10.00" make the step 0.01; "440" has none, so its step is 1.
    // An infinity gets step 0.
    int decimals = 0;
    if (point != std::string::npos)
        while (point + 1 + decimals < digits.size() && std::isdigit(static_cast<unsigned char>(digits[point + 1 + decimals])))
            ++decimals;
    *step = std::isinf(*value) ? 0.0 : std::pow(10.0, -decimals);
    *rest = trimmed(end);
    return true;
}

// The scale brings a number to the base unit of its family, Hz or ms, so "1.5k" and "1500 Hz"
// compare equal.
struct unit_suffix {
    const char* text;
    unit_family unit;
    double scale;
};

constexpr unit_suffix suffixes[] = {
    {"", unit_family::none, 1.0},       {"db", unit_family::decibel, 1.0},
    {"hz", unit_family::hertz, 1.0},    {"khz", unit_family::hertz, 1000.0},
    {"k", unit_family::hertz, 1000.0},  {"ms", unit_family::milliseconds, 1.0},
    {"s", unit_family::milliseconds, 1000.0}, {"%", unit_family::percent, 1.0},
};

const char* family_text(unit_family unit) {
    switch (unit) {
    case unit_family::decibel: return "a level in dB";
    case unit_family::hertz: return "a frequency in Hz or kHz";
    case unit_family::milliseconds: return "a time in ms or s";
    case unit_family::percent: return "a share in %";
    case unit_family::curve: return "a curve (LINEAR, FAST n% or SLOW n%)";
    case unit_family::none: break;
    }
    return "a number";
}

// Distance of a shown value from the wanted one; -inf only meets -inf.
double distance(double shown, double want) {
    // Subtracting two equal infinities would give NaN, so infinities are compared for equality
    // instead.
    if (std::isinf(shown) || std::isinf(want)) return shown == want ? 0.0 : HUGE_VAL;
    return std::fabs(shown - want);
}

// Reads a row's text at a host value by setting the plug-in to it. The value stays set afterwards,
// so plugin.display(row) right after a probe returns the text just probed.
struct row_probe {
    hosted_plugin& plugin;
    int32_t row;
    std::string text(double x) {
        plugin.set(row, static_cast<float>(x));
        return plugin.display(row);
    }
    quantity at(double x) {
        quantity q;
        parse_quantity(text(x), &q);
        return q;
    }
};

setting_result failure(std::string error) {
    setting_result r;
    r.error = std::move(error);
    return r;
}

// Needs no formula for the row: it reads both ends, checks the request against them, bisects on
// the shown values and then centres the result among host values with the same text. A refusal
// leaves the row at the last probe, and apply_setting restores it.
setting_result set_value_row(hosted_plugin& plugin, int32_t row, const std::string& key, const std::string& text) {
    row_probe probe{plugin, row};
    const quantity low_end = probe.at(0.0);
    const std::string text_0 = plugin.display(row);
    const quantity high_end = probe.at(1.0);
    const std::string text_1 = plugin.display(row);
    const unit_family unit = low_end.unit;
    if (unit == unit_family::none || high_end.unit != unit)
        return failure(key + " shows '" + text_0 + "', a text the tool cannot read");
    // A row may fall as its host value rises; the range text still runs from low to high.
    const bool rising = high_end.value > low_end.value;
    const std::string range = rising ? text_0 + " to " + text_1 : text_1 + " to " + text_0;
    const std::string takes = key + " takes " + family_text(unit) + " from " + range;

    quantity want;
    if (!parse_quantity(text, &want)) return failure(takes + ", not '" + text + "'");
    if (want.unit == unit_family::none) want.unit = unit;  // a bare number is in the row's unit
    if (want.unit != unit) return failure(takes + ", not '" + text + "'");
    // Each end takes what rounds to its own text ("10.00 s" is worth 10 ms a
    // digit, "0.00 ms" 0.01 ms); a time below zero is never one.
    const quantity& least = rising ? low_end : high_end;
    const quantity& most = rising ? high_end : low_end;
    // With a top of "10.00 s", worth 10000 ms with a step of 10 ms, requests up to 10005 ms pass.
    if (want.value < least.value - least.step / 2.0 || want.value > most.value + most.step / 2.0 ||
        (unit == unit_family::milliseconds && want.value < 0.0))
        return failure(takes + ", not '" + text + "'");

    // Every shown row is monotonic in its host value: bisect to the crossing.
    double a = 0.0, b = 1.0;
    // The crossing stays between a and b. Thirty halvings bring the gap below 1e-9; the count of
    // 60 is only a cap.
    for (int i = 0; i < 60 && b - a > 1e-9; ++i) {
        const double m = 0.5 * (a + b);
        const double shown = probe.at(m).value;
        if (rising ? shown < want.value : shown > want.value)
            a = m;
        else
            b = m;
    }
    // Shown values move in steps, so a and b can show different texts on either side of the wanted
    // value. The nearer one wins, and on a tie the earlier candidate stays.
    double best = 0.0, best_distance = HUGE_VAL;
    for (double x : {a, b, 0.0, 1.0}) {
        const double d = distance(probe.at(x).value, want.value);
        if (d < best_distance) {
            best = x;
            best_distance = d;
        }
    }
    // Many host values show that text: take the middle of them, or the end
    // of the range they reach, so that the value is the one the text says.
    const std::string shown = probe.text(best);
    // Bisects between a host value that shows the text and one that does not, and returns the side
    // that still shows it. `outside` must therefore show another text, which is why both ends are
    // tested before the calls.
    const auto edge = [&](double inside, double outside) {
        for (int i = 0; i < 60 && std::fabs(inside - outside) > 1e-9; ++i) {
            const double m = 0.5 * (inside + outside);
            (probe.text(m) == shown ? inside : outside) = m;
        }
        return inside;
    };
    const double low = probe.text(0.0) == shown ? 0.0 : edge(best, 0.0);
    const double high = probe.text(1.0) == shown ? 1.0 : edge(best, 1.0);
    // An end asked for to the digit the user gave is that end, though its
    // text differs from its neighbours' ("1.00 s" at the top, "1000 ms" below).
    const auto is_end = [&](const quantity& end) {
        // The finer of the two steps counts. Against a top of "1.00 s" (step 10 ms), "1000 ms" is
        // the end, but "996 ms" (step 1 ms) is 4 ms away, more than 0.5, and is not.
        return distance(end.value, want.value) <= 0.5 * std::min(end.step, want.step) + 1e-9;
    };
    // A requested end comes first, then an end the matching run reaches, then the middle: a run
    // from 0.40 to 0.42 gives 0.41.
    const double x = is_end(high_end) ? 1.0 : is_end(low_end) ? 0.0
                     : low == 0.0     ? 0.0
                     : high == 1.0    ? 1.0
                                      : 0.5 * (low + high);
    // The searches left the parameter at some other probe, so the chosen value is set before its
    // text is read.
    probe.at(x);
    setting_result r;
    r.ok = true;
    r.display = plugin.display(row);
    return r;
}

// The labels are read from the plug-in by stepping through the options, so the names accepted are
// those it shows. The row is left on the last option until the choice is set.
setting_result set_list_row(hosted_plugin& plugin, int32_t row, const std::string& key, const std::string& text) {
    const int32_t count = param_row_at(row).options;
    std::vector<std::string> labels;
    for (int32_t i = 0; i < count; ++i) {
        // Options are spread evenly over 0 to 1: index 3 of 6 is 3 / 5 = 0.6.
        plugin.set(row, static_cast<float>(i) / static_cast<float>(count - 1));
        labels.push_back(plugin.display(row));
    }
    int32_t chosen = -1;
    std::string want = folded(text);
    // The first pass tries the text as given, the second without a trailing "db". Any other text
    // ends the loop after one pass.
    for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
        for (int32_t i = 0; i < count; ++i)
            if (folded(labels[i]) == want) chosen = i;
        // Slopes are shown as "24 dB" elsewhere: take that for the option "24".
        if (want.size() > 2 && want.compare(want.size() - 2, 2, "db") == 0) want.erase(want.size() - 2);
        else break;
    }
    // An index counts only when no label matched, so "24" picks a slope labelled 24. A number too
    // large for long is clamped by strtol and still fails the test against count.
    if (chosen < 0 && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        const long index = std::strtol(text.c_str(), nullptr, 10);
        if (index < count) chosen = static_cast<int32_t>(index);
    }
    if (chosen < 0) {
        std::string names;
        for (const std::string& label : labels) names += (names.empty() ? "" : ", ") + label;
        return failure(key + " takes one of " + names + " (or an index 0 to " + std::to_string(count - 1) +
                       "), not '" + text + "'");
    }
    plugin.set(row, static_cast<float>(chosen) / static_cast<float>(count - 1));
    setting_result r;
    r.ok = true;
    r.display = plugin.display(row);
    return r;
}

setting_result set_toggle_row(hosted_plugin& plugin, int32_t row, const std::string& key, const std::string& text) {
    const std::string word = folded(text);
    float value;
    if (word == "on" || word == "true" || word == "yes" || word == "1")
        value = 1.0f;
    else if (word == "off" || word == "false" || word == "no" || word == "0")
        value = 0.0f;
    else
        return failure(key + " takes on or off (or true/false), not '" + text + "'");
    plugin.set(row, value);
    setting_result r;
    r.ok = true;
    r.display = plugin.display(row);
    return r;
}

}  // namespace

// `q` is reset before anything is read, so a false return leaves it at its defaults, not at an
// earlier reading.
bool parse_quantity(const std::string& text, quantity* q) {
    const std::string t = lower(trimmed(text));
    *q = quantity{};
    if (t == "linear") {
        q->unit = unit_family::curve;
        q->step = 1.0;
        return true;
    }
    // KILL is read as minus infinity, so it equals a typed "-inf dB".
    if (t == "kill") {
        q->unit = unit_family::decibel;
        q->value = -HUGE_VAL;
        return true;
    }
    if (starts_with(t, "fast") || starts_with(t, "slow")) {
        double v, step;
        std::string rest;
        // The word gives the direction, so a number with a minus sign is refused.
        if (!leading_number(trimmed(t.substr(4)), &v, &step, &rest) || !(rest.empty() || rest == "%") || v < 0)
            return false;
        q->unit = unit_family::curve;
        // Both words share one signed scale, "FAST 30%" being -30 and "SLOW 30%" 30, which gives
        // the bisection a single order to follow.
        q->value = starts_with(t, "fast") ? -v : v;
        q->step = step;
        return true;
    }
    double v, step;
    std::string rest;
    if (!leading_number(t, &v, &step, &rest)) return false;
    // What follows the number must equal a suffix in full. "0.25 s" becomes 250 ms with a step of
    // 10 ms; "5 dbx" matches none and is refused.
    for (const unit_suffix& s : suffixes) {
        if (rest != s.text) continue;
        q->unit = s.unit;
        q->value = v * s.scale;
        q->step = step * s.scale;
        return true;
    }
    return false;
}

setting_result apply_setting(hosted_plugin& plugin, const std::string& key, const std::string& value) {
    // The rows named LP Curve and HP Curve show the slope of LP Slope and HP
    // Slope: their keys set that slope, as the names suggest they would.
    const int32_t row = find_param_row(key == "lp_crv" ? "lp_curve" : key == "hp_crv" ? "hp_curve" : key);
    if (row < 0) {
        std::string keys;
        for (const std::string& k : settable_keys()) keys += (keys.empty() ? "" : ", ") + k;
        return failure("unknown key '" + key + "'; --set takes " + keys);
    }
    const param_row& entry = param_row_at(row);
    // Taken before the handlers start probing, as they overwrite the row even when they end in a
    // refusal.
    const float before = plugin.get(row);
    setting_result r;
    switch (entry.kind) {
    case row_kind::value: r = set_value_row(plugin, row, key, trimmed(value)); break;
    case row_kind::list: r = set_list_row(plugin, row, key, trimmed(value)); break;
    case row_kind::toggle: r = set_toggle_row(plugin, row, key, trimmed(value)); break;
    // Returns before anything was set, so there is nothing to restore.
    case row_kind::read_only: return failure(key + " cannot be set: " + entry.note);
    }
    if (!r.ok) plugin.set(row, before);
    // For lp_crv the slope was set on the lp_curve row, but the text reported is read from the
    // lp_crv row.
    if (r.ok) r.display = plugin.display(find_param_row(key));  // as the row the key names shows it
    return r;
}
