// Package filters: comma-separated lists cut into trimmed, non-empty prefixes, appended
// in order and never removed.

#include "live/FilterConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> texts(FilterConfig& config) {
    // Builds a string from each char pointer, so that EXPECT_EQ compares texts. Both iterators
    // must come from the same container, so getFilters has to return a reference.
    return std::vector<std::string>(config.getFilters().begin(), config.getFilters().end());
}

}  // namespace

TEST(FilterConfig, StartsWithoutFiltersAndExclusive) {
    FilterConfig config;
    EXPECT_TRUE(config.getFilters().empty());
    EXPECT_FALSE(config.isFilterInclusive());
    config.setFilterInclusive(true);
    EXPECT_TRUE(config.isFilterInclusive());
    config.setFilterInclusive(false);
    EXPECT_FALSE(config.isFilterInclusive());
}

TEST(FilterConfig, AListIsCutAtCommasTrimmedAndEmptyPiecesDropped) {
    struct Case {
        const char* list;
        std::vector<std::string> filters;
    };
    // Only commas separate: "  com.a  ,   , com.b" gives three pieces, the blank one is dropped
    // and two remain. Spaces inside a piece, semicolons and duplicates are kept.
    const Case cases[] = {
        {"", {}},
        {"com.a", {"com.a"}},
        {"com.a,com.b", {"com.a", "com.b"}},
        {"  com.a  ,   , com.b", {"com.a", "com.b"}},
        {"\tcom.a\n,\r\vcom.b\f ", {"com.a", "com.b"}},
        {",,,", {}},
        {" , ", {}},
        {",com.a,", {"com.a"}},
        {"com.a,com.a", {"com.a", "com.a"}},
        {"com. a b ,x", {"com. a b", "x"}},
        {"java.;sun.", {"java.;sun."}},
    };
    for (const Case& c : cases) {
        // A new object per case, because filters accumulate.
        FilterConfig config;
        config.addFilters(c.list);
        EXPECT_EQ(texts(config), c.filters) << '"' << c.list << '"';
    }
}

TEST(FilterConfig, ListsAreAppendedInOrderAndTheCallersTextStaysAsItWas) {
    FilterConfig config;
    std::string first = "b.one, a.two";
    config.addFilters(first.c_str());
    // A null list must add nothing and leave the earlier filters alone.
    config.addFilters(nullptr);
    config.addFilters("c.three,b.one");
    EXPECT_EQ(texts(config), (std::vector<std::string>{"b.one", "a.two", "c.three", "b.one"}));
    // Cutting a list in place would have left terminators in this text.
    EXPECT_EQ(first, "b.one, a.two");
    // Compares addresses, not texts. The first filter starts where the list starts, so a pointer
    // into the caller's string would be equal here.
    EXPECT_NE(config.getFilters()[0], first.c_str());
}
