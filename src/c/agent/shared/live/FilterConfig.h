#ifndef VELKOR_FILTERCONFIG_H
#define VELKOR_FILTERCONFIG_H

#include <vector>

// The package filters of the session configuration file: package prefixes in the order
// the file gives them, and whether they name the only packages to profile (inclusive)
// or the packages to leave out. Filled while the file is parsed at start-up, read once
// when the session applies them; no other thread sees it.
class FilterConfig {
public:
    FilterConfig();
    ~FilterConfig();

    // Appends every non-empty piece of a comma-separated list, trimmed of white space at
    // both ends. Duplicates stay; nothing is ever removed.
    void addFilters(const char* list);
    // Owned NUL-terminated prefixes, as the file wrote them.
    std::vector<char*>& getFilters() { return _filters; }
    bool isFilterInclusive() const { return _inclusive; }
    void setFilterInclusive(bool inclusive) { _inclusive = inclusive; }

    FilterConfig(const FilterConfig&) = delete;
    FilterConfig& operator=(const FilterConfig&) = delete;

private:
    std::vector<char*> _filters;
    bool _inclusive;
};

#endif
