// The engine against Aravis on the same generated description (about 3000 features: Integers over
// IntRegs, Floats over FloatRegs, Enumerations, SwissKnifes, Categories) and the same register map:
// building the node map, reading and writing an Integer over an IntReg. Prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "aravis_memory_device.h"
#include "genapi/genapi.h"
#include <cstring>
#include <stdexcept>

namespace {

std::string generated_xml() {
    std::string x = "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"Bench\" VendorName=\"Zentrova\" "
                    "StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" "
                    "MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"11111111-2222-3333-4444-555555555555\" "
                    "VersionGuid=\"11111111-2222-3333-4444-555555555555\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n";
    const int cats = 40, ints = 900, floats = 300, enums = 150, knives = 200;
    x += "<Category Name=\"Root\">";
    for (int c = 0; c < cats; ++c) x += "<pFeature>Cat" + std::to_string(c) + "</pFeature>";
    x += "</Category>\n";
    auto cat_of = [&](int i) { return i % cats; };
    std::vector<std::string> members(cats);
    for (int i = 0; i < ints; ++i) {
        std::string n = std::to_string(i);
        members[cat_of(i)] += "<pFeature>Int" + n + "</pFeature>";
        x += "<Integer Name=\"Int" + n + "\"><ToolTip>Integer " + n + "</ToolTip><Streamable>Yes</Streamable><pValue>IntReg" + n +
             "</pValue><Min>0</Min><Max>1000000</Max><Inc>1</Inc></Integer>\n";
        x += "<IntReg Name=\"IntReg" + n + "\"><Address>" + std::to_string(0x1000 + 4 * i) +
             "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
             "<Endianess>LittleEndian</Endianess></IntReg>\n";
    }
    for (int i = 0; i < floats; ++i) {
        std::string n = std::to_string(i);
        members[cat_of(i + 7)] += "<pFeature>Float" + n + "</pFeature>";
        x += "<Float Name=\"Float" + n + "\"><pValue>FloatReg" + n + "</pValue><Min>-1000</Min><Max>1000</Max><Unit>ms</Unit></Float>\n";
        x += "<FloatReg Name=\"FloatReg" + n + "\"><Address>" + std::to_string(0x4000 + 8 * i) +
             "</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></FloatReg>\n";
    }
    for (int i = 0; i < enums; ++i) {
        std::string n = std::to_string(i);
        members[cat_of(i + 13)] += "<pFeature>Enum" + n + "</pFeature>";
        x += "<Enumeration Name=\"Enum" + n + "\">";
        for (int e = 0; e < 4; ++e)
            x += "<EnumEntry Name=\"Value" + std::to_string(e) + "\"><Value>" + std::to_string(e) + "</Value></EnumEntry>";
        x += "<pValue>EnumReg" + n + "</pValue></Enumeration>\n";
        x += "<IntReg Name=\"EnumReg" + n + "\"><Address>" + std::to_string(0x6000 + 4 * i) +
             "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
             "<Endianess>LittleEndian</Endianess></IntReg>\n";
    }
    for (int i = 0; i < knives; ++i) {
        std::string n = std::to_string(i);
        members[cat_of(i + 21)] += "<pFeature>Knife" + n + "</pFeature>";
        if (i % 2)
            x += "<SwissKnife Name=\"Knife" + n + "\"><pVariable Name=\"A\">Float" + std::to_string(i % floats) +
                 "</pVariable><pVariable Name=\"B\">Int" + n + "</pVariable><Formula>A * 2.5 + B / 3</Formula></SwissKnife>\n";
        else
            x += "<IntSwissKnife Name=\"Knife" + n + "\"><pVariable Name=\"A\">Int" + n + "</pVariable><pVariable Name=\"B\">Int" +
                 std::to_string(i + 1) + "</pVariable><Formula>(A + B) * 4 &amp; 0xFFFF</Formula></IntSwissKnife>\n";
    }
    for (int c = 0; c < cats; ++c) x += "<Category Name=\"Cat" + std::to_string(c) + "\">" + members[c] + "</Category>\n";
    x += "<Port Name=\"Device\"/>\n</RegisterDescription>\n";
    return x;
}

const std::string& xml() {
    static const std::string text = generated_xml();
    return text;
}

void BM_Build_Engine(benchmark::State& state) {
    for (auto _ : state) {
        genapi::CNodeMapRef map;
        map._LoadXMLFromString(xml());
        benchmark::DoNotOptimize(map._GetNode("Int500"));
    }
}

void BM_Build_Aravis(benchmark::State& state) {
    std::vector<uint8_t> memory(0x10000);
    auto* dev = aravis_ref::make_device(memory, "<RegisterDescription/>");
    for (auto _ : state) {
        ArvGc* gc = arv_gc_new(&dev->parent, xml().data(), xml().size());
        benchmark::DoNotOptimize(arv_gc_get_node(gc, "Int500"));
        g_object_unref(gc);
    }
    g_object_unref(dev);
}

// Plain memory, as the Aravis device below: no logging, no checks beyond the bounds.
class MemoryPort : public genapi::IPort {
public:
    genapi::EAccessMode GetAccessMode() const override { return genapi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        if (address < 0 || static_cast<size_t>(address + length) > memory.size()) throw std::out_of_range("read");
        std::memcpy(buffer, memory.data() + address, static_cast<size_t>(length));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        if (address < 0 || static_cast<size_t>(address + length) > memory.size()) throw std::out_of_range("write");
        std::memcpy(memory.data() + address, buffer, static_cast<size_t>(length));
    }
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000);
};

struct EngineFixture {
    EngineFixture() {
        map._LoadXMLFromString(xml());
        map._Connect(&port, "Device");
        port.memory[0x1000 + 4 * 500] = 0xD2;
        port.memory[0x1000 + 4 * 500 + 1] = 0x04;
        value = genapi::CIntegerPtr(map._GetNode("Int500"));
    }
    genapi::CNodeMapRef map;
    MemoryPort port;
    genapi::IInteger* value = nullptr;
};

struct AravisFixture {
    AravisFixture() : memory(0x10000) {
        memory[0x1000 + 4 * 500] = 0xD2;
        memory[0x1000 + 4 * 500 + 1] = 0x04;
        dev = aravis_ref::make_device(memory, xml());
        value = ARV_GC_INTEGER(aravis_ref::node(dev, "Int500"));
    }
    ~AravisFixture() { g_object_unref(dev); }
    std::vector<uint8_t> memory;
    aravis_ref::MemoryDevice* dev;
    ArvGcInteger* value;
};

void BM_Read_Engine(benchmark::State& state) {
    EngineFixture f;
    for (auto _ : state) benchmark::DoNotOptimize(f.value->GetValue());
}

void BM_ReadUncached_Engine(benchmark::State& state) {
    EngineFixture f;
    for (auto _ : state) benchmark::DoNotOptimize(f.value->GetValue(false, true));
}

void BM_Read_Aravis(benchmark::State& state) {
    AravisFixture f;
    for (auto _ : state) benchmark::DoNotOptimize(arv_gc_integer_get_value(f.value, nullptr));
}

void BM_Write_Engine(benchmark::State& state) {
    EngineFixture f;
    int64_t v = 0;
    for (auto _ : state) {
        f.value->SetValue(v);
        v = (v + 1) & 0xFFFF;
    }
}

void BM_Write_Aravis(benchmark::State& state) {
    AravisFixture f;
    int64_t v = 0;
    for (auto _ : state) {
        arv_gc_integer_set_value(f.value, v, nullptr);
        v = (v + 1) & 0xFFFF;
    }
}

BENCHMARK(BM_Build_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_Aravis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Engine);
BENCHMARK(BM_ReadUncached_Engine);
BENCHMARK(BM_Read_Aravis);
BENCHMARK(BM_Write_Engine);
BENCHMARK(BM_Write_Aravis);

// Keeps each run's time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* what, const char* ours, const char* theirs, const char* goal) {
        auto a = reporter.times.find(ours), b = reporter.times.find(theirs);
        if (a == reporter.times.end() || b == reporter.times.end() || a->second <= 0) return;
        std::printf("%-44s %6.1fx faster than Aravis (%s)\n", what, b->second / a->second, goal);
    };
    std::printf("\ngenerated description: %zu bytes\n", xml().size());
    ratio("build node map", "BM_Build_Engine", "BM_Build_Aravis", "goal 3x");
    ratio("read Integer over IntReg (cached)", "BM_Read_Engine", "BM_Read_Aravis", "goal 2x");
    ratio("read Integer over IntReg (IgnoreCache)", "BM_ReadUncached_Engine", "BM_Read_Aravis", "goal 2x");
    ratio("write Integer over IntReg", "BM_Write_Engine", "BM_Write_Aravis", "no goal");
    benchmark::Shutdown();
    return 0;
}
