// moxbook-info --json, run as a user runs it: every report's document
// validates against the schema that the man page shows, carries the figures
// of the text report, and fails as the text report does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "book/opening_book.h"
#include "chess/move.h"
#include "tests/e2e_support.h"
#include "tests/test_support.h"

namespace app::test {
namespace {

using json = nlohmann::ordered_json;

// Runs the real executable with `dir` as its working directory, which is why the tests can name
// books by relative paths such as capped.book.
RunResult RunInfo(const std::vector<std::string>& arguments, const std::string& dir) {
    return RunProgram(MOXBOOK_INFO_EXE, arguments, dir);
}

// Exceptions are switched off: text that is no JSON gives a discarded value, which tests can check
// for with is_discarded().
json Parse(const std::string& text) { return json::parse(text, nullptr, false); }

const chess::Move kE4 = Mv("e2e4", chess::kPawn);
const chess::Move kD4 = Mv("d2d4", chess::kPawn);
const chess::Move kC5 = Mv("c7c5", chess::kPawn);
const chess::Move kE5 = Mv("e7e5", chess::kPawn);
const chess::Move kE6 = Mv("e7e6", chess::kPawn);
const chess::Move kNf3 = Mv("g1f3", chess::kKnight);
const chess::Move kNc3 = Mv("b1c3", chess::kKnight);

// A book whose counts stand at the cap of 65535:
//   node 0: e4 (65535, node 1), d4 (1000)
//   node 1: e5 (65535, node 2), c5 (100), e6 (65535, node 3)
//   node 2: Nf3 (50000), Nc3 (30000)
//   node 3: d4 (10)
void MakeCappedBook(const std::string& path) {
    book::OpeningBook book;
    ASSERT_TRUE(book.OpenBook(path, true));
    // The edges below name their child nodes by literal number, so the nodes have to be handed out
    // as 1, 2 and 3. Node 0 is there from the start. A failed ASSERT leaves this helper but does
    // not by itself stop the calling test.
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(book.NewNode(), i);
    ASSERT_GE(book.MergeEdge(0, book::EdgeUpdate::To(kE4, book::kBothSides, 1, true, 65535)), 0);
    ASSERT_GE(book.MergeEdge(0, book::EdgeUpdate::To(kD4, book::kBothSides, 0, true, 1000)), 0);
    ASSERT_GE(book.MergeEdge(1, book::EdgeUpdate::To(kE5, book::kBothSides, 2, true, 65535)), 0);
    ASSERT_GE(book.MergeEdge(1, book::EdgeUpdate::To(kC5, book::kBlack, 0, true, 100)), 0);
    ASSERT_GE(book.MergeEdge(1, book::EdgeUpdate::To(kE6, book::kBlack, 3, true, 65535)), 0);
    // Together these edges hold 80000 games, more than the cap, so the weight of the capped e5
    // above them can rise past 65535. The single edge of node 3 holds 10, which leaves e6 at its
    // stored count.
    ASSERT_GE(book.MergeEdge(2, book::EdgeUpdate::To(kNf3, book::kWhite, 0, true, 50000)), 0);
    ASSERT_GE(book.MergeEdge(2, book::EdgeUpdate::To(kNc3, book::kWhite, 0, true, 30000)), 0);
    ASSERT_GE(book.MergeEdge(3, book::EdgeUpdate::To(kD4, book::kWhite, 0, true, 10)), 0);
    ASSERT_TRUE(book.FinishBook());
}

// A missing interpreter gives a status other than 0 just as a missing module does, so the schema
// tests are skipped in both cases.
bool HaveValidator() { return std::system("python3 -c 'import jsonschema' >/dev/null 2>&1") == 0; }

// The problems of `documents` (one per line of the file) against the schema:
// empty when every one validates.
std::string Validate(const std::string& dir, const std::vector<std::string>& documents) {
    std::string lines;
    // Parsing and dumping again without indentation puts a document on one line, since line breaks
    // inside strings are escaped. Line n of the file is therefore document n, the number that the
    // problems quote.
    for (const std::string& document : documents) lines += Parse(document).dump() + "\n";
    WriteFileBytes(dir + "/documents.jsonl", lines);
    // Validation errors are printed and don't change the exit status. A schema that is itself
    // invalid raises an exception, whose trace lands in problems.txt as well and so makes the
    // result non-empty.
    WriteFileBytes(dir + "/validate.py",
                   "import json, sys, jsonschema\n"
                   "schema = json.load(open(sys.argv[1]))\n"
                   "jsonschema.Draft202012Validator.check_schema(schema)\n"
                   "validator = jsonschema.Draft202012Validator(schema)\n"
                   "for n, line in enumerate(open(sys.argv[2]), 1):\n"
                   "    for error in validator.iter_errors(json.loads(line)):\n"
                   "        print(f'document {n}: {error.message} at {list(error.path)}')\n");
    const std::string command = "cd '" + dir +
                                "' && python3 validate.py '" INFO_SCHEMA
                                "' documents.jsonl > problems.txt 2>&1";
    const int status = std::system(command.c_str());
    std::string problems = ReadFileBytes(dir + "/problems.txt");
    // A run that failed without any output would otherwise look like a clean validation, as the
    // empty string means that all is well.
    if (status != 0 && problems.empty()) problems = "the validator failed";
    return problems;
}

TEST(InfoJson, EveryReportValidatesAgainstTheDocumentedSchema) {
    if (!HaveValidator()) GTEST_SKIP() << "python3-jsonschema is not installed";
    const std::string dir = ScratchDir();
    const std::string book = ExamplesBookIn(dir, EXAMPLES_DIR);
    MakeCappedBook(dir + "/capped.book");
    // A copy of the capped book whose node 2 is reached by a second edge.
    {
        // Both e4 and d4 lead to node 1, which gives the tree and the check damage to report. The
        // block ends the book object before the program opens the file.
        book::OpeningBook damaged;
        ASSERT_TRUE(damaged.OpenBook(dir + "/twice.book", true));
        ASSERT_EQ(damaged.NewNode(), 1);
        ASSERT_GE(damaged.MergeEdge(0, book::EdgeUpdate::To(kE4, book::kBothSides, 1, true)), 0);
        ASSERT_GE(damaged.MergeEdge(0, book::EdgeUpdate::To(kD4, book::kBothSides, 1, true)), 0);
        ASSERT_GE(damaged.MergeEdge(1, book::EdgeUpdate::To(kE5, book::kBothSides, 0, true)), 0);
        ASSERT_TRUE(damaged.FinishBook());
    }
    // The position after 1. e4 e5 2. Nf3, which the examples book is expected to reach.
    const std::string afterNf3 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2";
    // Covers the five kinds of report, with capped and damaged books among them. "1." alone is a
    // move number that is passed over, so that run asks for the moves of the root.
    const std::vector<std::vector<std::string>> runs = {
        {book},
        {book, "e4"},
        {book, "1."},
        {book, "e4", "e5", "Nf3"},
        {"capped.book", "e4"},
        {"capped.book"},
        {"--tree", book, "--depth", "3"},
        {"--tree", book, "d4"},
        {"--tree", "capped.book"},
        {"--tree", "twice.book"},
        {"--fen", afterNf3, book},
        {"--fen", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "capped.book"},
        {"--check", book},
        {"--check", "twice.book"},
    };
    std::vector<std::string> documents;
    for (const std::vector<std::string>& arguments : runs) {
        std::vector<std::string> withJson = arguments;
        withJson.push_back("--json");
        const RunResult run = RunInfo(withJson, dir);
        // Index 1 exists even for a run with a single argument, because --json has been appended
        // by now.
        SCOPED_TRACE(withJson[0] + " " + withJson[1]);
        // Checks for a document, not for exit code 0: the runs on twice.book report damage and
        // still print one.
        ASSERT_FALSE(Parse(run.out).is_discarded()) << run.out;
        documents.push_back(run.out);
    }
    // And the example of the man page.
    documents.push_back(ReadFileBytes(INFO_EXAMPLE));
    // Problems name documents by position, from 1 in the order of `runs`. With 14 runs, document
    // 15 is the man page's example.
    EXPECT_EQ(Validate(dir, documents), "");
}

// The counterpart of the test above: a schema that accepts anything would pass there, so here two
// documents are spoiled on purpose and both have to be refused.
TEST(InfoJson, TheSchemaRefusesWhatIsNotDocumented) {
    if (!HaveValidator()) GTEST_SKIP() << "python3-jsonschema is not installed";
    const std::string dir = ScratchDir();
    const std::string book = ExamplesBookIn(dir, EXAMPLES_DIR);
    json document = Parse(RunInfo({"--json", book, "e4"}, dir).out);
    json renamed = document;
    // Copies the value to a wrong name and then erases the right one, so the document differs from
    // a valid one in the key alone.
    renamed["moves"][0]["counts"] = renamed["moves"][0]["count"];
    renamed["moves"][0].erase("count");
    json badSides = document;
    badSides["moves"][0]["sides"] = "neither";
    const std::string problems = Validate(dir, {renamed.dump(), badSides.dump()});
    // Looks just for the document's number, not the wording of the problem, which belongs to the
    // Python library.
    EXPECT_NE(problems.find("document 1:"), std::string::npos) << problems;
    EXPECT_NE(problems.find("document 2:"), std::string::npos) << problems;
}

// The rows of a text table after its two heading lines: its columns split.
std::vector<std::vector<std::string>> TableRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        if (++n <= 2) continue;
        std::istringstream words(line);
        std::vector<std::string> row;
        // Cells are split at white space, so this suits tables whose cells hold no blanks; a cell
        // of two words would shift the columns after it.
        for (std::string word; words >> word;) row.push_back(word);
        rows.push_back(row);
    }
    return rows;
}

// The text table shows "-" where the JSON has null, as for an edge without a child node.
std::string OrDash(const json& value) {
    return value.is_null() ? std::string("-") : std::to_string(value.get<long long>());
}

TEST(InfoJson, MovesCarryTheFiguresOfTheTextInItsOrder) {
    const std::string dir = ScratchDir();
    const std::string book = ExamplesBookIn(dir, EXAMPLES_DIR);
    // Mixes the ways to write a line: a bare number for the root, SAN with and without numbers,
    // and coordinates.
    for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
             {"1."}, {"e4"}, {"1.", "d4"}, {"e4", "e5", "Nf3"}, {"e2e4", "e7e5"}}) {
        std::vector<std::string> arguments{book};
        arguments.insert(arguments.end(), line.begin(), line.end());
        const RunResult text = RunInfo(arguments, dir);
        // The same vector serves both runs and --json goes in front after the first, so the two
        // calls differ in that option alone.
        arguments.insert(arguments.begin(), "--json");
        const RunResult run = RunInfo(arguments, dir);
        SCOPED_TRACE(text.out.substr(0, text.out.find('\n')));
        ASSERT_EQ(run.exitCode, text.exitCode);
        const json document = Parse(run.out);
        const auto rows = TableRows(text.out);
        // An ASSERT, because the loop below indexes both lists by the same i and must not run with
        // lengths that differ.
        ASSERT_EQ(rows.size(), document["moves"].size());
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const json& move = document["moves"][i];
            EXPECT_EQ(rows[i], (std::vector<std::string>{move["san"], move["sides"],
                                                         std::to_string(move["count"].get<int>()),
                                                         OrDash(move["child"])}));
            // Weight and count are equal as long as no count stands at the cap, which this test
            // expects of the examples book. Capped counts have a test of their own.
            EXPECT_EQ(move["weight"], move["count"]);
            total += move["weight"].get<std::uint64_t>();
        }
        EXPECT_EQ(document["total"], total);
        const std::string where = document["line_text"] == ""
                                      ? std::string("Initial position")
                                      : "After " + document["line_text"].get<std::string>();
        // rfind with a start of 0 can match at the beginning alone, so this tests for a prefix:
        // the heading may go on after "to move".
        EXPECT_EQ(text.out.rfind(where + ": node " + std::to_string(document["node"].get<int>()) +
                                     ", " + document["to_move"].get<std::string>() + " to move",
                                 0),
                  0u)
            << text.out;
    }
}

TEST(InfoJson, PositionTreeSummaryAndCheckCarryTheFiguresOfTheText) {
    const std::string dir = ScratchDir();
    const std::string book = ExamplesBookIn(dir, EXAMPLES_DIR);
    // --fen: the table with Lines for Child.
    const std::string fen = "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2";
    const RunResult text = RunInfo({"--fen", fen, book}, dir);
    const json position = Parse(RunInfo({"--fen", fen, "--json", book}, dir).out);
    const auto rows = TableRows(text.out);
    ASSERT_EQ(rows.size(), position["moves"].size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json& move = position["moves"][i];
        EXPECT_EQ(rows[i], (std::vector<std::string>{move["san"], move["sides"],
                                                     std::to_string(move["count"].get<int>()),
                                                     std::to_string(move["lines"].get<int>())}));
    }
    // Compares the whole text, counters included: "1 2" at the end has to come back as given,
    // though the lookup itself ignores it.
    EXPECT_EQ(position["fen"], fen);
    EXPECT_NE(text.out.find(std::to_string(position["lines"].get<int>()) + " line"),
              std::string::npos);

    // --tree: one entry a line of the text, indented by level.
    const RunResult treeText = RunInfo({"--tree", book, "--depth", "4"}, dir);
    const json tree = Parse(RunInfo({"--tree", "--json", book, "--depth", "4"}, dir).out);
    // Turns the entries back into the text report. Level 1 gets no indentation and level 3 gets 2
    // * (3 - 1) = 4 blanks, so comparing the whole output checks order, depth and figures at once.
    std::string rebuilt;
    for (const json& move : tree["moves"]) {
        rebuilt += std::string(2 * (move["level"].get<std::size_t>() - 1), ' ') +
                   move["number"].get<std::string>() + " " + move["san"].get<std::string>() + " (" +
                   move["sides"].get<std::string>() + ", " +
                   std::to_string(move["count"].get<int>()) + ")\n";
    }
    EXPECT_EQ(rebuilt, treeText.out);
    // Written as the walk goes, it reads as the library writes it.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--tree", "--json", book},
                                               {"--tree", "--json", book, "e4", "e5", "Nf3", "Nc6"},
                                               {"--tree", "--json", book, "e4", "--depth", "1"}}) {
        const std::string out = RunInfo(arguments, dir).out;
        // JsonTree writes the outer brackets, commas and indentation by hand. Parsing and dumping
        // again has to give the same bytes, which also relies on ordered_json keeping the order of
        // the keys.
        EXPECT_EQ(out, Parse(out).dump(2) + "\n");
    }
    EXPECT_EQ(tree["depth"], 4);

    // The summary: each figure of the text.
    const std::string summary = RunInfo({book}, dir).out;
    const json figures = Parse(RunInfo({book, "--json"}, dir).out);
    for (const auto& [label, name] :
         std::vector<std::pair<std::string, std::string>>{{"Nodes: ", "nodes"},
                                                          {"Node blocks: ", "node_blocks"},
                                                          {"Edge blocks: ", "edge_blocks"},
                                                          {"Edges: ", "edges"},
                                                          {"Free chunks: ", "free_chunks"},
                                                          {"Free bytes: ", "free_bytes"},
                                                          {"File size: ", "file_size"}}) {
        // The leading line break ties the label to the start of a line, so "Edges: " can't be
        // found in the middle of another figure's line.
        EXPECT_NE(summary.find("\n" + label + std::to_string(figures[name].get<long long>())),
                  std::string::npos)
            << name;
    }
    EXPECT_NE(summary.find("Edge payload in use: " +
                           std::to_string(figures["payload_used"].get<long long>()) + " of " +
                           std::to_string(figures["payload_bytes"].get<long long>())),
              std::string::npos);

    const json check = Parse(RunInfo({"--json", "--check", book}, dir).out);
    // The text names the book as it was given on the command line, here the relative name, so the
    // expected output starts with `book` and not with the full path.
    EXPECT_EQ(RunInfo({"--check", book}, dir).out,
              book + ": sound, " + std::to_string(check["nodes"].get<int>()) + " nodes, " +
                  std::to_string(check["edges"].get<int>()) + " edges\n");
    EXPECT_EQ(check["sound"], true);
    EXPECT_EQ(check["problems"], json::array());
}

TEST(InfoJson, MayStandAnywhereAmongTheArguments) {
    const std::string dir = ScratchDir();
    const std::string book = ExamplesBookIn(dir, EXAMPLES_DIR);
    // The output with --json in front is the reference; the two other orders have to give the same
    // bytes. It is parsed first, since three equal error outputs would otherwise pass.
    const std::string first = RunInfo({"--json", "--tree", book, "e4", "--depth", "2"}, dir).out;
    ASSERT_FALSE(Parse(first).is_discarded());
    EXPECT_EQ(RunInfo({"--tree", book, "--json", "e4", "--depth", "2"}, dir).out, first);
    EXPECT_EQ(RunInfo({"--tree", book, "e4", "--depth", "2", "--json"}, dir).out, first);
    // After "--" it is a move like any other.
    const RunResult moved = RunInfo({book, "--", "--json"}, dir);
    // Taken as a move, "--json" can't be followed, so the run fails with the usual problem code
    // and prints no document.
    EXPECT_EQ(moved.exitCode, 1);
    EXPECT_EQ(moved.out, "");
}

TEST(InfoJson, FailuresKeepTheTextsAndExitCodesOfTheText) {
    const std::string dir = ScratchDir();
    const std::string book = ExamplesBookIn(dir, EXAMPLES_DIR);
    WriteFileBytes(dir + "/notes.txt", "no book\n");
    // Covers failures from different stages: reading a move, finding it in the book, opening the
    // file and looking up a position.
    const std::vector<std::vector<std::string>> cases = {
        {book, "Ke2"},                                    // not legal
        {book, "e4", "Ke7"},                              // not legal after 1. e4
        {book, "a4", "h5"},                               // legal, not in the book
        {"missing.book", "e4"},                           // can't be opened
        {"notes.txt"},                                    // no book
        {"--check", "notes.txt"},                         // no book for the check either
        {"--fen", "8/8/8/8/8/8/8/K1k5 w - - 0 1", book},  // no line reaches it
        {"--tree", book, "e4", "Qh5", "Qh4"},             // a line the book lacks
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(arguments.back());
        const RunResult text = RunInfo(arguments, dir);
        std::vector<std::string> withJson = arguments;
        withJson.insert(withJson.begin(), "--json");
        const RunResult run = RunInfo(withJson, dir);
        // Without this a case that succeeds in both forms would pass the comparison of exit codes
        // and no longer test a failure.
        EXPECT_NE(text.exitCode, 0);
        EXPECT_EQ(run.exitCode, text.exitCode);
        // The messages have to agree to the byte, so JSON output changes nothing for a script that
        // reads standard error.
        EXPECT_EQ(run.err, text.err);
        EXPECT_EQ(run.out, "");
    }
    // A book that a writer holds.
    const int fd = ::open((dir + "/" + book).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{book}, {"--check", book}, {book, "e4"}}) {
        const RunResult text = RunInfo(arguments, dir);
        std::vector<std::string> withJson = arguments;
        withJson.push_back("--json");
        const RunResult run = RunInfo(withJson, dir);
        // 4 is the exit code for a locked book. It is spelled out here, because comparing with the
        // text run alone would accept any code that both share.
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_EQ(run.err, text.err);
        EXPECT_EQ(run.out, "");
    }
    ::close(fd);
}

TEST(InfoJson, ACountAtTheCapIsWeighedByTheGamesBelowIt) {
    const std::string dir = ScratchDir();
    MakeCappedBook(dir + "/capped.book");
    const json root = Parse(RunInfo({"--json", "capped.book", "1."}, dir).out);
    ASSERT_EQ(root["moves"].size(), 2u);
    // e4: 65535 stored; below it e5 (itself capped: 50000 + 30000) and c5
    // (100) and e6 (capped, 10 below it: stays 65535).
    const json& e4 = root["moves"][0];
    EXPECT_EQ(e4["san"], "e4");
    EXPECT_EQ(e4["count"], 65535);
    EXPECT_EQ(e4["capped"], true);
    // The weight takes e5 at its own raised value of 80000, not at the stored 65535: the weighing
    // goes down through capped edges level by level.
    EXPECT_EQ(e4["weight"], 80000 + 100 + 65535);
    EXPECT_EQ(root["moves"][1]["weight"], 1000);
    EXPECT_EQ(root["moves"][1]["capped"], false);
    EXPECT_EQ(root["total"], 80000 + 100 + 65535 + 1000);
    // The share follows the weights: 80000 + 100 + 65535 = 145635 of 146635 in all. Taken from the
    // stored counts it would be 65535 of 66535.
    EXPECT_DOUBLE_EQ(e4["share"].get<double>(), 145635.0 / 146635.0);

    const json after = Parse(RunInfo({"--json", "capped.book", "e4"}, dir).out);
    std::vector<std::pair<std::string, std::uint64_t>> weights;
    for (const json& move : after["moves"]) weights.emplace_back(move["san"], move["weight"]);
    // The order follows the stored counts: e5 and e6 both hold 65535 and come before c5 with 100.
    EXPECT_EQ(weights, (std::vector<std::pair<std::string, std::uint64_t>>{
                           {"e5", 80000}, {"e6", 65535}, {"c5", 100}}));

    // --fen sums the weights of the lines, --tree shows each edge's own.
    const json position =
        Parse(RunInfo({"--json", "--fen",
                       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "capped.book"},
                      dir)
                  .out);
    // One line reaches the position after 1. e4, so the sum over lines is the weight of the single
    // e5 edge.
    EXPECT_EQ(position["moves"][0]["weight"], 80000);
    const json tree = Parse(RunInfo({"--json", "--tree", "capped.book"}, dir).out);
    EXPECT_EQ(tree["moves"][0]["weight"], 145635);
    // The walk goes down before it goes on: e5, the first move below e4, comes right after it and
    // ahead of d4.
    EXPECT_EQ(tree["moves"][1]["san"], "e5");
    EXPECT_EQ(tree["moves"][1]["weight"], 80000);
}

TEST(InfoJson, DamageIsReportedBesideTheDocument) {
    const std::string dir = ScratchDir();
    {
        book::OpeningBook twice;
        ASSERT_TRUE(twice.OpenBook(dir + "/twice.book", true));
        ASSERT_EQ(twice.NewNode(), 1);
        ASSERT_GE(twice.MergeEdge(0, book::EdgeUpdate::To(kE4, book::kBothSides, 1, true)), 0);
        ASSERT_GE(twice.MergeEdge(0, book::EdgeUpdate::To(kD4, book::kBothSides, 1, true)), 0);
        ASSERT_GE(twice.MergeEdge(1, book::EdgeUpdate::To(kE5, book::kBothSides, 0, true)), 0);
        ASSERT_TRUE(twice.FinishBook());
    }
    const RunResult tree = RunInfo({"--json", "--tree", "twice.book"}, dir);
    EXPECT_EQ(tree.exitCode, 1);
    EXPECT_EQ(tree.err, RunInfo({"--tree", "twice.book"}, dir).err);
    const json document = Parse(tree.out);
    // The entries are e4, e5 below it, and d4. Since d4 leads to node 1 again, it gets a problem
    // note, and the moves of that node are not listed a second time.
    ASSERT_EQ(document["moves"].size(), 3u);
    EXPECT_EQ(document["moves"][2]["problem"], "node 1 again, shown above");

    // Capped counts down a chain that links back end: each node is summed
    // once on a chain.
    {
        book::OpeningBook loop;
        ASSERT_TRUE(loop.OpenBook(dir + "/loop.book", true));
        ASSERT_EQ(loop.NewNode(), 1);
        ASSERT_GE(loop.MergeEdge(0, book::EdgeUpdate::To(kE4, book::kBothSides, 1, true, 65535)),
                  0);
        // This edge leaves node 1 and leads back to it, so weighing that followed children without
        // keeping track of the chain would not end.
        ASSERT_GE(loop.MergeEdge(1, book::EdgeUpdate::To(kE5, book::kBothSides, 1, true, 65535)),
                  0);
        // The small count makes the expected sum, 65535 + 7 = 65542, differ from the bare cap, so
        // the test can tell a summed node from an edge left at its stored count.
        ASSERT_GE(loop.MergeEdge(1, book::EdgeUpdate::To(kC5, book::kBothSides, 0, true, 7)), 0);
        ASSERT_TRUE(loop.FinishBook());
    }
    const RunResult looped = RunInfo({"--json", "loop.book", "1."}, dir);
    // The moves report reads one node and weighs its edges, and does not treat the loop as damage:
    // the exit code stays 0.
    EXPECT_EQ(looped.exitCode, 0) << looped.err;
    // Below e4, e5 leads back to node 1, which is on the chain already: it
    // weighs the cap alone, and with c5 node 1 sums to 65542. Seen from
    // node 1, e5's own walk meets it so once more.
    EXPECT_EQ(Parse(looped.out)["moves"][0]["weight"], 65542);
    EXPECT_EQ(Parse(RunInfo({"--json", "loop.book", "e4"}, dir).out)["moves"][0]["weight"], 65542);

    const RunResult check = RunInfo({"--json", "--check", "twice.book"}, dir);
    EXPECT_EQ(check.exitCode, 1);
    const json problems = Parse(check.out);
    EXPECT_EQ(problems["sound"], false);
    // For the check, the problems stand in the document itself, so the exact wording is compared
    // here and not on standard error.
    EXPECT_EQ(problems["problems"], json::array({"node 1 is reached by more than one edge"}));
}

}  // namespace
}  // namespace app::test
