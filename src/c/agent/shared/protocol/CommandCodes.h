#ifndef VELKOR_COMMANDCODES_H
#define VELKOR_COMMANDCODES_H

#include <cstdint>

// The codes of the GUI's requests, which the reply header repeats. The numbers are the
// GUI's: none may change. A code that no part of this build answers gets the reply
// header alone; such codes are named here once something refers to them.
enum CommandCode : int32_t {
    COMMAND_SET_PARAMETERS = 1,           // answered by the live session
    COMMAND_ID_FORMAT = 2,
    COMMAND_HEAP_USAGE = 3,               // allocation part
    COMMAND_HEAP_DUMP = 7,                // heap dump
    COMMAND_EXPAND_INVOCATION_NODE = 9,
    COMMAND_EXPAND_HOTSPOT_NODE = 10,
    COMMAND_THREAD_DESCRIPTIONS = 11,
    COMMAND_HEAP_DUMP_DATA_CLASSES = 12,  // heap dump
    COMMAND_HEAP_DUMP_DATA_ALLOCATIONS = 13, // heap dump
    COMMAND_HEAP_DUMP_DATA_SINGLE_REFERENCES = 14, // heap dump
    COMMAND_HEAP_DUMP_DATA_SINGLE_HEAP_ITEM_DATA = 15, // heap dump
    COMMAND_HEAP_DUMP_DATA_CLASS_DATA = 16, // heap dump
    COMMAND_HEAP_DUMP_DATA_FIRST_HEAP_ITEM_DATA = 18, // heap dump
    COMMAND_HEAP_DUMP_DATA_NEXT_HEAP_ITEM_DATA = 19, // heap dump
    COMMAND_HEAP_DUMP_DATA_EXPAND_ALLOCATION_NODE = 20, // heap dump
    COMMAND_HEAP_DUMP_CREATE_DATA_SET = 21, // heap dump
    COMMAND_TELEMETRY_DATA = 22,
    COMMAND_DISCONNECT = 23,
    COMMAND_ALLOCATION_UPDATE = 24,       // allocation part
    COMMAND_EXPAND_ALLOCATION_NODE = 25,  // allocation part
    COMMAND_ALLOCATION_PACKAGE_STATS = 26, // allocation part
    COMMAND_CLASS_PACKAGE_STATS = 27,     // allocation part
    COMMAND_HOTSPOT_PACKAGE_STATS = 29,
    COMMAND_RUN_GC = 30,                  // answered by the live session
    COMMAND_LIBRARY_VERSION = 31,         // the version reply alone, without reply header
    COMMAND_SAVE_SNAPSHOT = 32,
    COMMAND_LOAD_DATA = 33,               // answered by the snapshot loader
    COMMAND_SET_VIEW_FILTER = 34,
    COMMAND_MONITOR_USAGE_HISTORY = 35,
    COMMAND_MONITOR_USAGE_CURRENT = 36,
    COMMAND_MONITOR_USAGE_STATS = 37,
    COMMAND_SET_RECORD_CPU = 38,          // answered by the live session
    COMMAND_SET_FREEZE = 39,              // answered by the live session
    COMMAND_METHOD_STATS = 40,
    COMMAND_INVOCATION_TREE_UPDATE = 41,
    COMMAND_HOTSPOT_TREE_UPDATE = 42,
    COMMAND_HOTSPOT_CLASS_STATS = 43,
    COMMAND_GET_STATE = 44,
    COMMAND_GET_PARAMETERS = 45,          // answered by the live session
    COMMAND_EXIT = 46,
    COMMAND_HEAP_DUMP_PATH_TO_ROOT = 47,  // heap dump
    COMMAND_INTERRUPT = 48,
    COMMAND_SET_RECORD_ALLOC = 49,        // answered by the live session
    COMMAND_METHOD_GRAPH = 50,
    COMMAND_ALLOCATION_HOTSPOT_TREE_UPDATE = 51, // allocation part
    COMMAND_EXPAND_ALLOCATION_HOTSPOT_NODE = 52, // allocation part
    COMMAND_HEAP_DUMP_DATA_ALLOCATION_HOTSPOTS = 53, // heap dump
    COMMAND_HEAP_DUMP_DATA_CUMUL_INCOMING_REFERENCES = 54, // heap dump
    COMMAND_HEAP_DUMP_DATA_CUMUL_OUTGOING_REFERENCES = 55, // heap dump
    COMMAND_HEAP_DUMP_DEEP_SIZE_SET = 56, // heap dump
};

#endif
