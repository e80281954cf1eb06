#ifndef VELKOR_PACKAGESTATS_H
#define VELKOR_PACKAGESTATS_H

#include "views/ClassAcceptingStats.h"
#include "containers/HashMap.h"
#include "support/String_bk.h"

// Sums per package of the class, written as: per package in map order byte 1, string
// package name (dotted; "default package" for classes in none), U4 sum; then byte 0.
// With cumulation every enclosing package gets the amount too (a.b.C counts for a.b
// and a). The keys come from the class-file library's one string pool, which has no
// lock: every add and write runs with the class monitor held.
class PackageStats : public ClassAcceptingStats {
public:
    PackageStats();
    ~PackageStats();

    // Sets the cumulate flag for the adds that follow.
    void prepare(bool cumulate);
    // Nothing for a zero amount or a null class.
    void add(ClassData* classData, jlong value) override;
    void write(DataWriter* writer) override;

    // Position of the last '.' in name[1 .. length-1], 0 when there is none; -1 for an
    // empty name. The package of a class name is its first that many characters.
    static int getNextPackageLength(const char* name, int length);

    PackageStats(const PackageStats&) = delete;
    PackageStats& operator=(const PackageStats&) = delete;

private:
    // Adds to the package made of the first packageLength characters (the default
    // package for 0 or less).
    void addValue(char* name, int packageLength, jlong value);
    // Gives every key but the default package back to the string pool and empties the map.
    void releaseKeys();

    bool _cumulate;
    HashMap<bytekiln::String, void> _sums;       // package -> 64-bit sum
    HMIterator<bytekiln::String, void>* _iterator; // owned
    char _defaultPackageText[16];                // "default package"
    bytekiln::String _defaultPackage;            // over _defaultPackageText, never pooled
};

#endif
