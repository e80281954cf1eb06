// Decoding and encoding the code of every method of the JDK's own classes, and
// inserting code at every method's entry and before each of its returns, side by side
// with the plain read and write of the same classes. Rates are in methods per second
// (items_per_second); the corpus is every class of the jmods of $JAVA_HOME (default:
// the JDK 17 of this machine) whose constant pool the library models, held in memory
// before timing starts.
//
//   build/release/bench/bytecode_bench --benchmark_counters_tabular=true

#include "../tests/classfile/ClassCorpus.h"

#include "bytecode/AbstractInstruction_bk.h"
#include "bytecode/CodeInsertion_bk.h"
#include "bytecode/ImmediateShortInstruction_bk.h"
#include "io/ByteCodeReader_bk.h"
#include "io/ByteCodeWriter_bk.h"
#include "io/ClassFileReader_bk.h"
#include "io/ClassFileWriter_bk.h"
#include "structures/AttributeInfo_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/ConstantPoolUtil_bk.h"
#include "structures/ExceptionTableEntry_bk.h"
#include "structures/LineNumberTableAttribute_bk.h"
#include "structures/LineNumberTableEntry_bk.h"
#include "structures/MethodInfo_bk.h"
#include "support/Bytekiln_bk.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace bytekiln;

namespace {

using InstructionList = ArrayList<AbstractInstruction*>;

// The exception-table and line-number offsets of one method, to undo what an
// insertion did to them before the next iteration inserts again.
struct SavedTables {
    CodeAttribute* code;
    std::vector<int> offsets;

    explicit SavedTables(CodeAttribute* attribute) : code(attribute) { visit(true); }
    void restore() { visit(false); }

private:
    void visit(bool save) {
        size_t at = 0;
        auto keep = [&](int value, auto set) {
            if (save) {
                offsets.push_back(value);
            } else {
                set(offsets[at++]);
            }
        };
        ExceptionTableEntry** table = nullptr;
        int count = code->getExceptionTable(&table);
        for (int i = 0; i < count; ++i) {
            ExceptionTableEntry* e = table[i];
            keep(e->getStartPc(), [e](int v) { e->setStartPc(v); });
            keep(e->getEndPc(), [e](int v) { e->setEndPc(v); });
            keep(e->getHandlerPc(), [e](int v) { e->setHandlerPc(v); });
        }
        AttributeInfo* lines = code->findAttribute(LineNumberTableAttribute::CLASS_NAME);
        if (lines != nullptr) {
            LineNumberTableEntry** entries = nullptr;
            int lineCount = static_cast<LineNumberTableAttribute*>(lines)->getLineNumberTable(&entries);
            for (int i = 0; i < lineCount; ++i) {
                LineNumberTableEntry* e = entries[i];
                keep(e->getStartPc(), [e](int v) { e->setStartPc(v); });
            }
        }
    }
};

struct Corpus {
    std::vector<classcorpus::ClassBytes> classes;
    std::vector<ClassFile*> parsed;     // the same classes, read once
    std::vector<CodeAttribute*> codes;  // every method's Code attribute
    std::vector<SavedTables> tables;    // their tables as read
    long long methods = 0;
};

Corpus& corpus() {
    static Corpus loaded = [] {
        Corpus c;
        const char* javaHome = std::getenv("JAVA_HOME");
        std::string jmods = std::string(javaHome != nullptr ? javaHome : "/usr/lib/jvm/java-17-openjdk-amd64") + "/jmods";
        for (const std::string& path : classcorpus::listJmods(jmods)) {
            classcorpus::forEachJmodClass(path, [&](const std::string& name, std::vector<char>& bytes) {
                int tag = classcorpus::highestConstantTag(bytes);
                if (tag >= 1 && tag <= 12) {
                    c.classes.push_back({name, std::move(bytes)});
                }
            });
        }
        for (classcorpus::ClassBytes& cls : c.classes) {
            ClassFile* classFile = ClassFileReader::readFromByteArray(
                cls.bytes.data(), static_cast<int>(cls.bytes.size()), nullptr, true, true, nullptr);
            c.parsed.push_back(classFile);
            MethodInfo** methods = nullptr;
            int count = classFile->getMethods(&methods);
            for (int m = 0; m < count; ++m) {
                AttributeInfo* code = methods[m]->findAttribute(CodeAttribute::CLASS_NAME);
                if (code != nullptr) {
                    c.codes.push_back(static_cast<CodeAttribute*>(code));
                }
            }
        }
        c.tables.reserve(c.codes.size());
        for (CodeAttribute* code : c.codes) {
            c.tables.emplace_back(code);
        }
        c.methods = static_cast<long long>(c.codes.size());
        return c;
    }();
    return loaded;
}

void report(benchmark::State& state, const Corpus& c, long long refused = 0) {
    state.SetItemsProcessed(state.iterations() * c.methods);
    state.counters["methods"] = benchmark::Counter(static_cast<double>(c.methods));
    state.counters["classes"] = benchmark::Counter(static_cast<double>(c.classes.size()));
    state.counters["refused"] = benchmark::Counter(static_cast<double>(refused));
}

void releaseList(InstructionList* list) {
    for (int i = 0; i < list->size(); ++i) {
        list->get(i)->freeInstance();
    }
    list->freeInstance();
}

AbstractInstruction** hookCall(int methodref) {
    auto** run = static_cast<AbstractInstruction**>(bget(2 * sizeof(AbstractInstruction*)));
    run[0] = ImmediateShortInstruction::getInstance(17, 0x1234);
    run[1] = ImmediateShortInstruction::getInstance(184, methodref);
    return run;
}

// An entry hook before the first instruction and an exit hook before every return,
// the new code encoded and handed back; the method's own code stays as it is. Returns
// the error of the insertion.
int insertEntryAndExits(CodeAttribute* code, int enter, int exit, bool store) {
    char* bytes = nullptr;
    int length = code->getCode(&bytes);
    InstructionList* list = ByteCodeReader::readByteCode(bytes, length);
    if (list == nullptr) {
        return -1;
    }
    ArrayList<CodeInsertion*>* insertions = ArrayList<CodeInsertion*>::getInstance();
    insertions->add(CodeInsertion::getInstance(0, hookCall(enter), 2, nullptr, 0, false));
    for (int i = 0; i < list->size(); ++i) {
        int opcode = list->get(i)->getOpcode();
        if (opcode >= 172 && opcode <= 177) {
            CodeInsertion* exitHook = CodeInsertion::getInstance(i, hookCall(exit), 2, nullptr, 0, true);
            if (i == 0) {
                exitHook = CodeInsertion::merge(0, false, insertions->removeTail(), exitHook);
            }
            insertions->add(exitHook);
        }
    }
    int error = 0;
    InstructionList* result = CodeInsertion::apply(list, insertions, code, error);
    list->freeInstance();
    for (int i = 0; i < insertions->size(); ++i) {
        insertions->get(i)->freeInstance();
    }
    insertions->freeInstance();
    if (result != nullptr) {
        char* newCode = nullptr;
        int newLength = ByteCodeWriter::writeByteCode(&newCode, result);
        benchmark::DoNotOptimize(newCode);
        if (store) {
            code->setCode(newCode, newLength);
        } else {
            brel(newCode);
        }
        releaseList(result);
    }
    return error;
}

// The baseline: what the class-load hook does for a class it changes, without the change.
void BM_ReadAndWriteClasses(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state) {
        for (classcorpus::ClassBytes& cls : c.classes) {
            ClassFile* classFile = ClassFileReader::readFromByteArray(
                cls.bytes.data(), static_cast<int>(cls.bytes.size()), nullptr, true, true, nullptr);
            char* out = nullptr;
            int length = ClassFileWriter::writeToByteArray(&out, classFile);
            benchmark::DoNotOptimize(length);
            brel(out);
            classFile->freeInstance();
        }
    }
    report(state, c);
}
BENCHMARK(BM_ReadAndWriteClasses)->Unit(benchmark::kMillisecond);

// Every method's code into instructions and back into bytes.
void BM_DecodeAndEncodeMethods(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state) {
        for (CodeAttribute* code : c.codes) {
            char* bytes = nullptr;
            int length = code->getCode(&bytes);
            InstructionList* list = ByteCodeReader::readByteCode(bytes, length);
            char* out = nullptr;
            int written = ByteCodeWriter::writeByteCode(&out, list);
            benchmark::DoNotOptimize(written);
            brel(out);
            releaseList(list);
        }
    }
    report(state, c);
}
BENCHMARK(BM_DecodeAndEncodeMethods)->Unit(benchmark::kMillisecond);

// Decode, insert at entry and before every return (tables remapped), encode. The
// tables are put back after each method so that every iteration starts from the same code.
void BM_InsertAtEntryAndReturns(benchmark::State& state) {
    Corpus& c = corpus();
    long long refused = 0;
    for (auto _ : state) {
        refused = 0;
        for (size_t m = 0; m < c.codes.size(); ++m) {
            refused += insertEntryAndExits(c.codes[m], 1, 2, false) != 0 ? 1 : 0;
            c.tables[m].restore();
        }
    }
    report(state, c, refused);
}
BENCHMARK(BM_InsertAtEntryAndReturns)->Unit(benchmark::kMillisecond);

// The whole road of a changed class: read, add the hook constants, rewrite every
// method, write.
void BM_ReadInsertAndWriteClasses(benchmark::State& state) {
    Corpus& c = corpus();
    long long refused = 0;
    for (auto _ : state) {
        refused = 0;
        for (classcorpus::ClassBytes& cls : c.classes) {
            ClassFile* classFile = ClassFileReader::readFromByteArray(
                cls.bytes.data(), static_cast<int>(cls.bytes.size()), nullptr, true, true, nullptr);
            int enter = ConstantPoolUtil::addConstantMethodrefInfo(classFile, "probe/Counter", "enter", "(I)V", 6);
            int exit = ConstantPoolUtil::addConstantMethodrefInfo(classFile, "probe/Counter", "exit", "(I)V", 6);
            MethodInfo** methods = nullptr;
            int count = classFile->getMethods(&methods);
            for (int m = 0; m < count; ++m) {
                AttributeInfo* code = methods[m]->findAttribute(CodeAttribute::CLASS_NAME);
                if (code != nullptr) {
                    refused += insertEntryAndExits(static_cast<CodeAttribute*>(code), enter, exit, true) != 0 ? 1 : 0;
                }
            }
            char* out = nullptr;
            int length = ClassFileWriter::writeToByteArray(&out, classFile);
            benchmark::DoNotOptimize(length);
            brel(out);
            classFile->freeInstance();
        }
    }
    report(state, c, refused);
}
BENCHMARK(BM_ReadInsertAndWriteClasses)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
