// Stands in for the drawing unit until it is built: the tool runs without it.
#include "tools/wump_render/plot.h"

bool write_plot(const std::string&, const plot_data&, std::string* error) {
    if (error) *error = "plotting is not built";
    return false;
}
