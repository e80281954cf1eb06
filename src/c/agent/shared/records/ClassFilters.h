#ifndef VELKOR_CLASSFILTERS_H
#define VELKOR_CLASSFILTERS_H

// The class part's filters, as the class and method records see them: a record takes its
// filtered flag from them when it is made and again when the filters change, and the
// records live below the session that holds the filters.
class ClassFilters {
public:
    // Prefix test against the class filters.
    virtual bool isFilteredClassName(const char* dottedName) const = 0;
    // True when view filters exist and the name begins with none of them.
    virtual bool isViewFilteredClassName(const char* dottedName) const = 0;

protected:
    // Records never own the filters they are given.
    ~ClassFilters() = default;
};

#endif
