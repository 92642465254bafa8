// Every example of the README, the other documents and the man pages is run
// as the shell session it shows, in a scratch folder that holds a copy of
// examples/, with the built programs first on PATH; and each program's
// --help names the options its man page names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/doc_sessions.h"
#include "tests/tool_run.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// The documents whose examples are sessions: relative to the source tree.
std::vector<std::string> Documents() {
    std::vector<std::string> names;
    const fs::path root = MOXBOOK_SOURCE_DIR;
    for (const char* name : {"README.md", "CONTRIBUTING.md", "ARCHITECTURE.md"}) {
        if (fs::exists(root / name)) names.push_back(name);
    }
    for (const char* folder : {"docs", "man"}) {
        if (!fs::is_directory(root / folder)) continue;
        for (const auto& entry : fs::directory_iterator(root / folder)) {
            const std::string file = entry.path().filename().string();
            const bool markdown = entry.path().extension() == ".md";
            const bool page = file.size() > 5 && file.compare(file.size() - 5, 5, ".1.in") == 0;
            if (markdown || page) names.push_back(std::string(folder) + "/" + file);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

docs::Format FormatOf(const std::string& name) {
    return name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0 ? docs::Format::Markdown
                                                                           : docs::Format::Roff;
}

std::string DocumentText(const std::string& name) {
    // A man page as installed: with its version.
    return Replaced(ReadText(fs::path(MOXBOOK_SOURCE_DIR) / name), "@PROJECT_VERSION@",
                    MOXBOOK_VERSION);
}

std::string ProgramPath() {
    return std::string(MOXBOOK_BIN_DIR) + ":" + MOXBOOK_INFO_BIN_DIR + ":" +
           MOXBOOK_POLYGLOT_BIN_DIR;
}

std::string ScratchWithExamples() {
    const std::string dir = reliability::ScratchDir();
    fs::copy(fs::path(MOXBOOK_SOURCE_DIR) / "examples", fs::path(dir) / "examples",
             fs::copy_options::recursive);
    return dir;
}

class DocumentExamples : public testing::TestWithParam<std::string> {};

TEST_P(DocumentExamples, RunAsShown) {
    const std::string name = GetParam();
    const std::vector<docs::Step> steps = docs::ReadSteps(DocumentText(name), FormatOf(name));
    for (const docs::Failure& failure :
         docs::RunSteps(steps, ScratchWithExamples(), ProgramPath())) {
        ADD_FAILURE_AT(name.c_str(), failure.line) << failure.what;
    }
}

std::string TestName(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Docs, DocumentExamples, testing::ValuesIn(Documents()), TestName);

TEST(DocSessions, ReadsMarkdownAndRoffSessions) {
    const std::vector<docs::Step> md = docs::ReadSteps(
        "text\n<!-- docs: setup touch a.pgn -->\n```console\n$ echo one \\\n  two\none two\n"
        "$ true\n```\n```sh\n$ not a session\n```\n",
        docs::Format::Markdown);
    ASSERT_EQ(md.size(), 3u);
    EXPECT_TRUE(md[0].hidden);
    EXPECT_EQ(md[0].command, "touch a.pgn");
    EXPECT_EQ(md[1].line, 4);
    EXPECT_EQ(md[1].command, "echo one \\\n  two");
    EXPECT_EQ(md[1].expected, std::vector<std::string>{"one two"});
    EXPECT_TRUE(md[2].expected.empty());

    const std::vector<docs::Step> roff = docs::ReadSteps(
        ".\\\" docs: setup cp x y\n.EX\nmoxbook a b   # a list, not a session\n.EE\n.EX\n"
        "$ moxbook\\-info \\-\\-fen \\(dqx\\(dq\n\\fBBook\\fR \\e \\&.x\n.EE\n",
        docs::Format::Roff);
    ASSERT_EQ(roff.size(), 2u);
    EXPECT_EQ(roff[0].command, "cp x y");
    EXPECT_EQ(roff[1].command, "moxbook-info --fen \"x\"");
    EXPECT_EQ(roff[1].expected, std::vector<std::string>{"Book \\ .x"});
}

TEST(DocSessions, WildcardsMatchWhatTheMachineDecides) {
    struct Case {
        std::vector<std::string> expected;
        std::vector<std::string> actual;
        bool matches;
    };
    const Case cases[] = {
        {{"a", "b"}, {"a", "b"}, true},
        {{"a", "b"}, {"a", "c"}, false},
        {{"a"}, {"a", "b"}, false},
        {{"took \u2026 s"}, {"took 0.25 s"}, true},
        {{"took \u2026 s"}, {"took 0.25 ms"}, false},
        {{"\u2026 games in \u2026"}, {"1,234 games in 0.5 s"}, true},
        {{"took \u2026 s"}, {"took 0.25"}, false},
        {{"a", "\u2026", "z"}, {"a", "z"}, true},
        {{"a", "\u2026", "z"}, {"a", "b", "c", "z"}, true},
        {{"a", "\u2026", "z"}, {"a", "b"}, false},
        {{"\u2026"}, {}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(docs::OutputMatches(c.expected, c.actual), c.matches)
            << testing::PrintToString(c.expected) << " vs " << testing::PrintToString(c.actual);
    }
}

TEST(DocSessions, AnExampleThatRotsOrFailsIsCaught) {
    const std::string dir = reliability::ScratchDir();
    auto run = [&](const std::string& doc) {
        return docs::RunSteps(docs::ReadSteps(doc, docs::Format::Markdown), dir, "/bin");
    };
    EXPECT_TRUE(run("```console\n$ printf 'x\\ny\\n'\nx\ny\n```\n").empty());
    // A command that goes on over two lines.
    EXPECT_TRUE(run("```console\n$ echo one \\\n  two\none two\n```\n").empty());
    // One character changed in the output shown.
    const auto changed = run("```console\n$ printf 'x\\ny\\n'\nx\nz\n```\n");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].line, 2);
    // A command that fails without showing it, visible or hidden.
    EXPECT_EQ(run("```console\n$ false\n```\n").size(), 1u);
    EXPECT_EQ(run("<!-- docs: setup false -->\n").size(), 1u);
    // Standard error is part of what is shown, in its place.
    EXPECT_TRUE(run("```console\n$ echo a; echo b >&2; echo c\na\nb\nc\n```\n").empty());
    // A `cd` holds for the commands after it, as in the reader's shell.
    EXPECT_TRUE(run("```console\n$ mkdir -p d && cd d\n$ basename \"$PWD\"\nd\n```\n").empty());
}

// The examples a document shows outside sessions, which would go unchecked:
// a Markdown block of shell commands (```sh, ```bash, ```shell), or a man
// page's .EX block whose first line is no `$ command`. Commands that cannot
// run in a scratch folder (installing, building) say so on the line before
// the block: `<!-- docs: not run: WHY -->` or `.\" docs: not run: WHY`.
std::vector<int> UncheckedExamples(const std::string& text, docs::Format format) {
    std::vector<int> lines;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool inBlock = false;
    int blockStart = 0;
    bool firstLine = false;
    bool notRun = false;  // the line before said so
    const std::string notRunMark =
        format == docs::Format::Markdown ? "<!-- docs: not run: " : ".\\\" docs: not run: ";
    while (std::getline(in, line)) {
        ++number;
        const bool exempt = notRun;
        notRun = line.rfind(notRunMark, 0) == 0;
        if (format == docs::Format::Markdown) {
            if (line.rfind("```", 0) != 0) continue;
            if (!inBlock) {
                const std::string info = line.substr(3);
                const bool shell = info == "sh" || info == "bash" || info == "shell";
                if (shell && !exempt) lines.push_back(number);
            }
            inBlock = !inBlock;
            continue;
        }
        if (line == ".EX") {
            inBlock = !exempt;
            blockStart = number;
            firstLine = true;
        } else if (line == ".EE") {
            if (inBlock && firstLine) lines.push_back(blockStart);  // an empty block
            inBlock = false;
        } else if (inBlock && firstLine && !line.empty() && line[0] != '.') {
            if (line.rfind("$ ", 0) != 0) lines.push_back(blockStart);
            firstLine = false;
        }
    }
    return lines;
}

TEST(DocSessions, UncheckedExamplesAreFound) {
    EXPECT_EQ(UncheckedExamples("```sh\nmoxbook a b\n```\n```\nsyntax\n```\n```console\n$ x\n```\n",
                                docs::Format::Markdown),
              std::vector<int>{1});
    EXPECT_EQ(UncheckedExamples(".EX\n$ moxbook a b\n.EE\n.PP\n.EX\nmoxbook a b\n.EE\n",
                                docs::Format::Roff),
              std::vector<int>{5});
    // Said not to be run, on the line before.
    EXPECT_TRUE(UncheckedExamples("<!-- docs: not run: it installs -->\n```sh\nmake install\n```\n",
                                  docs::Format::Markdown)
                    .empty());
    EXPECT_EQ(UncheckedExamples("<!-- docs: not run: x -->\n\n```sh\nmake\n```\n",
                                docs::Format::Markdown),
              std::vector<int>{3});
    EXPECT_TRUE(UncheckedExamples(".\\\" docs: not run: it installs\n.EX\nmake install\n.EE\n",
                                  docs::Format::Roff)
                    .empty());
}

TEST_P(DocumentExamples, AreAllSessions) {
    const std::string name = GetParam();
    for (const int line : UncheckedExamples(DocumentText(name), FormatOf(name))) {
        ADD_FAILURE_AT(name.c_str(), line)
            << "an example that is not run: write it as a session (```console in Markdown, an "
               ".EX block of `$ command` lines and their output in a man page), so that the "
               "docs test keeps it true";
    }
}

// The options a text names: `-W`, `--fen`, `-DEPTH` and the like.
std::set<std::string> OptionsNamed(const std::string& text) {
    static const std::regex kOption(R"((^|[\s\[(|,"])(--?[A-Za-z][A-Za-z0-9-]*))");
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kOption);
         it != std::sregex_iterator(); ++it) {
        // Options match in any letter case (`-Depth` is `-DEPTH`).
        std::string option = (*it)[2].str();
        for (char& c : option) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        options.insert(option);
    }
    return options;
}

// The part of a man page that lists the program's own options: its
// SYNOPSIS and OPTIONS sections, rendered as plain text.
std::string OptionPart(const std::string& page) {
    std::string part;
    bool in = false;
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(".SH", 0) == 0) {
            in = line.find("SYNOPSIS") != std::string::npos ||
                 line.find("OPTIONS") != std::string::npos;
            continue;
        }
        if (in) part += Replaced(Replaced(line, "\\-", "-"), "\\fB", " ") + "\n";
    }
    return part;
}

TEST(DocSessions, EachHelpNamesTheOptionsOfItsManPage) {
    const std::pair<const char*, const char*> programs[] = {
        {"moxbook", MOXBOOK_BIN_DIR},
        {"moxbook-info", MOXBOOK_INFO_BIN_DIR},
        {"moxbook-polyglot", MOXBOOK_POLYGLOT_BIN_DIR},
    };
    const std::string dir = reliability::ScratchDir();
    for (const auto& [program, binDir] : programs) {
        const auto help = docs::RunSteps(
            {docs::Step{1, std::string(program) + " --help > help.txt", {}, true}}, dir, binDir);
        ASSERT_TRUE(help.empty()) << program << ": " << help[0].what;
        const std::set<std::string> inHelp = OptionsNamed(ReadText(fs::path(dir) / "help.txt"));
        const std::set<std::string> inPage = OptionsNamed(OptionPart(
            ReadText(fs::path(MOXBOOK_SOURCE_DIR) / "man" / (std::string(program) + ".1.in"))));
        std::vector<std::string> onlyHelp, onlyPage;
        std::set_difference(inHelp.begin(), inHelp.end(), inPage.begin(), inPage.end(),
                            std::back_inserter(onlyHelp));
        std::set_difference(inPage.begin(), inPage.end(), inHelp.begin(), inHelp.end(),
                            std::back_inserter(onlyPage));
        EXPECT_TRUE(onlyHelp.empty())
            << program << " --help names options its man page's "
            << "SYNOPSIS and OPTIONS do not: " << testing::PrintToString(onlyHelp);
        EXPECT_TRUE(onlyPage.empty()) << program << "'s man page names options its --help does "
                                      << "not: " << testing::PrintToString(onlyPage);
    }
}

}  // namespace
