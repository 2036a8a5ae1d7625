// Module files and names: files that are no modules, and where names are looked up.
#include <gtest/gtest.h>

#include "tests/host/sim/cli_fixture.h"

namespace {

using namespace msp_cli_test;

// A module is a whole regular file that registers a block; anything else is refused before or
// at loading by every command, without blocking or crashing.
TEST(MspSimRun, ModuleFilesThatAreNoModules) {
    const std::string fifo = tmp("module.fifo");
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string cut = tmp("cut_msp.so");
    {
        const std::string whole = slurp(NORVANTH_MODULE);
        std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
    }
    const std::string not_block = "module '" + fs::absolute(NOT_A_BLOCK).string() +
                                  "' is not a block: its flag-0 call returned no sizes vector";
    for (const char* command : {"run", "describe", "init"}) {
        const std::string tail = std::string(command) == "run" ? " --stop 1" : "";
        SCOPED_TRACE(command);
        const Result f = msp_sim(std::string(command) + " " + sh(fifo) + tail);
        EXPECT_EQ(f.status, 1) << f.err;
        EXPECT_NE(f.err.find("' is not a regular file"), std::string::npos) << f.err;
        const Result c = msp_sim(std::string(command) + " " + sh(cut) + tail);
        EXPECT_EQ(c.status, 1) << c.err;
        EXPECT_NE(c.err.find("' is cut short: its headers describe"), std::string::npos) << c.err;
        const Result n = msp_sim(std::string(command) + " " + sh(NOT_A_BLOCK) + tail);
        EXPECT_EQ(n.status, 1) << n.err;
        EXPECT_NE(n.err.find(not_block), std::string::npos) << n.err;
    }
}

// A module file whose headers the loader would read past its end is refused before loading:
// a loadable segment cut short faults when the loader touches it, whether or not the section
// table (the usual last part of the file) is still there. A file that is no 64-bit object is
// left to the loader, which refuses it.
TEST(MspSimRun, ModuleFilesCutShortOrForeignAreRefused) {
    const std::string whole = slurp(NORVANTH_MODULE);
    ASSERT_GT(whole.size(), sizeof(Elf64_Ehdr));
    const auto put16 = [](std::string& f, size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
    const auto put64 = [](std::string& f, size_t at, uint64_t v) { std::memcpy(&f[at], &v, 8); };
    // Without its section table, cut in the middle of its segments (the debugging sections
    // after them may be the larger part of the file).
    Elf64_Ehdr eh;
    std::memcpy(&eh, whole.data(), sizeof eh);
    uint64_t segments_end = 0;
    for (uint16_t i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, whole.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type == PT_LOAD) segments_end = std::max(segments_end, ph.p_offset + ph.p_filesz);
    }
    ASSERT_GT(segments_end, eh.e_phoff + eh.e_phnum * sizeof(Elf64_Phdr));
    std::string no_sections = whole.substr(0, segments_end / 2);
    put64(no_sections, offsetof(Elf64_Ehdr, e_shoff), 0);
    put16(no_sections, offsetof(Elf64_Ehdr, e_shnum), 0);
    put16(no_sections, offsetof(Elf64_Ehdr, e_shstrndx), 0);
    std::string thirty_two = whole;
    thirty_two[EI_CLASS] = ELFCLASS32;
    const struct {
        const char* why;
        std::string bytes;
        const char* mention;
    } cases[] = {
        {"segments cut, no section table", no_sections, "' is cut short: its headers describe"},
        {"header cut", whole.substr(0, 40), "' is cut short: its headers describe 64 bytes"},
        {"empty file", "", "cannot load module"},
        {"text file", "not a module\n", "cannot load module"},
        {"32-bit object", thirty_two, "cannot load module"},
    };
    const std::string file = tmp("foreign_msp.so");
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        const Result r = msp_sim("init " + sh(file));
        EXPECT_EQ(r.status, 1) << c.why << ": " << r.err;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << c.why << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.why;
    }
}

// A bare name is a file of the current directory or a module of the modules folder, never a
// library of the system loader's search path.
TEST(MspSimRun, ModuleNamesResolveToFilesOfTheProject) {
    const std::string modules = fs::path(NORVANTH_MODULE).parent_path().string();
    const Result here = run("Norvanth_msp.so --stop 0.002", modules);
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_EQ(here.out.substr(0, 9), "time [s],");
    const Result by_name = run("Norvanth --stop 0.002", ::testing::TempDir());
    EXPECT_EQ(by_name.status, 0) << by_name.err;
    EXPECT_EQ(by_name.out, here.out);
    expect({"system library", "", 1, "module 'libm.so.6' not found"},
           run("libm.so.6 --stop 1", ::testing::TempDir()));
    expect({"empty name before the module", "", 2, "empty module name"},
           run("'' '" NORVANTH_MODULE "' --stop 1"));
    expect({"missing path", "", 1, "module file './nothing.so' does not exist"},
           run("./nothing.so --stop 1"));
    expect({"directory", "", 1, "' is a directory, not a module file"},
           run(sh(modules) + " --stop 1"));
    // A file that is no shared object at all goes to the loader, which says why.
    const std::string text = tmp("text_msp.so");
    std::ofstream(text) << "hello\n";
    expect({"text file", "", 1, ("cannot load module '" + text + "'").c_str()},
           run(sh(text) + " --stop 1"));
    expect({"not a module", "", 1,
            (std::string("module file '") + HOST_LIBRARY + "' was loaded but does not export")
                .c_str()},
           run(sh(HOST_LIBRARY) + " --stop 1"));
}

// A name found nowhere is answered with the modules the folders hold, and with the one it misses
// only by case. Each folder is named once, also where $MSP_MODULE_DIR names the build's own.
TEST(MspSimRun, ModuleNotFoundListsTheModules) {
    const std::string modules = fs::path(NORVANTH_MODULE).parent_path().string();
    const std::string run_nimbus = sh(MSP_SIM) + " run Nimbus --stop 1";
    const Result near = run("norvanth --stop 1", ::testing::TempDir());
    EXPECT_EQ(near.status, 1);
    EXPECT_EQ(near.err.rfind("msp-sim: module 'norvanth' not found: no such file here nor in " +
                                 modules + "; did you mean 'Norvanth'?\nmodules there: ",
                             0),
              0u)
        << near.err;
    const std::string listed = near.err.substr(near.err.rfind('\n', near.err.size() - 2));
    for (const char* m : {"Fendrow, ", "Ludmere, ", "Norvanth, "})
        EXPECT_NE(listed.find(m), std::string::npos) << m << listed;
    // The tests' own modules lie elsewhere: a user is offered the plants only.
    for (const char* m : {"Testplant", "FailingTerminate", "Robertson", "Twostate"})
        EXPECT_EQ(listed.find(m), std::string::npos) << m << listed;
    for (const std::string& dir : {std::string(), modules, modules + "/"}) {
        SCOPED_TRACE(dir);
        const Result far =
            capture((dir.empty() ? "" : "MSP_MODULE_DIR=" + sh(dir) + " ") + run_nimbus,
                    ::testing::TempDir(), "");
        EXPECT_EQ(far.status, 1);
        EXPECT_EQ(far.err.rfind("msp-sim: module 'Nimbus' not found: no such file here nor in " +
                                    (dir.empty() ? modules : dir) + "\nmodules there: ",
                                0),
                  0u)
            << far.err;
    }
}

// A file of the current folder named like a module (the CSV of an earlier "--out Norvanth") is
// what the name takes: where it is no shared object, the message names it and says that the
// modules folder was not searched, with the module's path there, for every command.
TEST(MspSimRun, FileHereNamedLikeAModuleIsNamed) {
    const std::string dir = tmp("named_like_a_module");
    fs::create_directories(dir);
    ASSERT_EQ(run(kNorvanth + " --stop 0.01 --input 0=const:5 --out Norvanth", dir).status, 0);
    const std::string says =
        "msp-sim: module 'Norvanth': the file 'Norvanth' of the current folder was taken, which "
        "is no module (not a shared object), and the modules folder was not searched: give the "
        "module's path, ";
    for (const char* command : {"run Norvanth --stop 0.01", "describe Norvanth", "init Norvanth"}) {
        SCOPED_TRACE(command);
        const Result r = capture(sh(MSP_SIM) + " " + command, dir, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(says, 0), 0u) << r.err;
        EXPECT_TRUE(r.err.ends_with("/Norvanth_msp.so, or rename the file\n")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Found nowhere else, the file is still named as the one taken.
    std::ofstream(dir + "/Nimbus") << "time [s],out0 []\n";
    const Result nimbus = capture(sh(MSP_SIM) + " run Nimbus --stop 0.01", dir, "");
    EXPECT_EQ(nimbus.err,
              "msp-sim: module 'Nimbus': the file 'Nimbus' of the current folder was taken, which "
              "is no module (not a shared object), and the modules folder was not searched\n");
}

// A program or a library of the current folder named like a module is loaded, and refused by the
// loader or for the entries it lacks: the message gives that reason, then says which file was
// taken and that the modules folder was not searched, as for a text file.
TEST(MspSimRun, ObjectHereNamedLikeAModuleIsNamed) {
    const std::string dir = tmp("object_named_like_a_module");
    fs::create_directories(dir);
    const struct {
        const char* why;
        const char* file;
        const char* reason;
    } cases[] = {
        {"program", MSP_SIM, "msp-sim: cannot load module '"},
        {"library without the entries", HOST_LIBRARY,
         "' was loaded but does not export mexFunction and mexfilerequiredapiversion; "},
    };
    const std::string says =
        "the file 'Norvanth' of the current folder was taken, and the modules folder was not "
        "searched: give the module's path, ";
    for (const auto& c : cases) {
        fs::copy_file(c.file, dir + "/Norvanth", fs::copy_options::overwrite_existing);
        for (const char* command :
             {"run Norvanth --stop 0.01", "describe Norvanth", "init Norvanth"}) {
            SCOPED_TRACE(std::string(c.why) + ": " + command);
            const Result r = capture(sh(MSP_SIM) + " " + command, dir, "");
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("; " + says), std::string::npos) << r.err;
            EXPECT_TRUE(r.err.ends_with("/Norvanth_msp.so, or rename the file\n")) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    // Given as a path, the file is what was asked for: no word of the modules folder.
    const Result path = capture(sh(MSP_SIM) + " init ./Norvanth", dir, "");
    EXPECT_EQ(path.status, 1);
    EXPECT_EQ(path.err.find("modules folder"), std::string::npos) << path.err;
}

// $MSP_MODULE_DIR is searched for a bare name before the build's modules; set empty it names
// no folder and leaves the default search, where it made the current directory the folder.
TEST(MspSimRun, ModuleFolderFromTheEnvironment) {
    const std::string decoys = tmp("decoys");
    fs::create_directories(decoys);
    std::ofstream(decoys + "/Norvanth_msp.so") << "not a module\n";
    const std::string run_norvanth = sh(MSP_SIM) + " run Norvanth --stop 0.002";
    expect({"folder set", "", 1, ("cannot load module '" + decoys + "/Norvanth_msp.so'").c_str()},
           capture("MSP_MODULE_DIR=" + sh(decoys) + " " + run_norvanth, ".", ""));
    const Result empty = capture("MSP_MODULE_DIR= " + run_norvanth, decoys, "");
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_TRUE(empty.out == run("Norvanth --stop 0.002", decoys).out);
}

}  // namespace
