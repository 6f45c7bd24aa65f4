// SPDX-License-Identifier: GPL-3.0-or-later
// The script handler runner: loading libraries (good, empty, damaged, not compiled), handler
// errors with their messages, typed arguments and results, the sandbox, calls on several threads
// at once, and cancels that stop a handler's process.
#include "scripting/RunCompiledScript.h"
#include "support/MRWFStringExtensions.h"
#include "scripting/ScriptCancellation.h"
#include "scripting/ScriptLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace snq;
namespace fs = std::filesystem;

namespace {

// The name has no folder or extension: "RunnerTest" becomes RunnerTest.scpt in the directory that
// SNQ_TEST_SCRIPTS_DIR names at build time. A name without a file still gives a descriptor, which
// the "missing file" case hands to the runner to get its status.
ScriptDescriptor library(const std::string& name) {
    return ScriptLibrary::load(std::string(SNQ_TEST_SCRIPTS_DIR) + "/" + name + ".scpt");
}

std::vector<std::uint8_t> bytesOf(const ScriptDescriptor& script) {
    return script.data();
}

// Walking /proc/self/fd opens a descriptor of its own, which is counted too. Two counts taken this
// way carry the same extra one, so comparing them still shows a leak.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

struct Outcome {
    OSAStatus status;
    ScriptDescriptor result;
};

Outcome call(const ScriptDescriptor& script, const SubroutineEvent& event) {
    Outcome out;
    // Starting from a text that is not null lets a test tell a result the runner cleared from one
    // it never touched: the latter would still read "not reset".
    out.result = ScriptDescriptor::text("not reset");
    out.status = RunCompiledScript(script, event, &out.result);
    return out;
}

TEST(RunCompiledScript, LoadStepStatuses) {
    const auto good = bytesOf(library("RunnerTest"));
    ASSERT_GT(good.size(), 16u);
    // Cutting the file in half keeps its beginning, so it still passes as a compiled script and
    // fails later, as corrupt data. Plain source text, by contrast, is refused with
    // errOSABadStorageType.
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    const std::string source = "return { noop = function() end }";

    struct Case {
        const char* name;
        ScriptDescriptor script;
        OSAStatus expected;
    };
    // The text descriptor holds the signature that Lua bytecode starts with, yet a bad storage
    // type is expected: the descriptor's type decides, not its bytes. Only the library that raises
    // at its top level reports a script error, because its code really ran.
    const Case cases[] = {
        {"empty file", ScriptDescriptor::compiledScript({}), errOSACorruptData},
        {"missing file", library("NoSuchLibrary"), errOSACorruptData},
        {"damaged bytecode", ScriptDescriptor::compiledScript(truncated), errOSACorruptData},
        {"Lua source, not compiled",
         ScriptDescriptor::compiledScript({source.begin(), source.end()}), errOSABadStorageType},
        {"not a script descriptor", ScriptDescriptor::text("\x1bLua"), errOSABadStorageType},
        {"no handler table", library("NoTable"), errOSACorruptData},
        {"top level raises", library("TopLevelError"), errOSAScriptError},
    };
    // Counted after the table is built, since building it already reads libraries. Only the runs
    // themselves lie between the two counts.
    const std::size_t descriptorsBefore = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out = call(c.script, SubroutineEvent("noop"));
        EXPECT_EQ(out.status, c.expected);
        if (c.expected == errOSAScriptError)
            EXPECT_EQ(out.result.toText(), "the library cannot start");
        else
            EXPECT_TRUE(out.result.isNull()); // made null before anything else
    }
    // Nothing stays open after a failed load.
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

TEST(RunCompiledScript, ScriptErrorsGiveTheirMessageWhenAskedFor) {
    const ScriptDescriptor script = library("RunnerTest");
    struct Case {
        SubroutineEvent event;
        OSAStatus status;
        const char* message; // empty: the result stays null
    };
    // The argument checks take types literally: the text "2" is not turned into a number for
    // "sum". A question mark marks an optional argument, which is why "greet" asks for 1 to 2. An
    // unknown handler and a result that cannot be converted have no message, only a status.
    const Case cases[] = {
        {SubroutineEvent("fail"), errOSAScriptError, "the handler failed on purpose"},
        {SubroutineEvent("failwithposition"), errOSAScriptError,
         "RunnerTest.lua:35: with a position"},
        {SubroutineEvent("failwithtable"), errOSAScriptError, "a table's message"},
        {SubroutineEvent("nosuchhandler"), errAEEventNotHandled, ""},
        {SubroutineEvent("sum").addShort(1), errOSAScriptError,
         "\"sum\" takes 2 arguments (shor, shor), not 1"},
        {SubroutineEvent("sum").addShort(1).addUnicodeText("2"), errOSAScriptError,
         "argument 2 of \"sum\" must be shor, not utxt"},
        {SubroutineEvent("greet"), errOSAScriptError,
         "\"greet\" takes 1 to 2 arguments (utxt, TEXT?), not 0"},
        {SubroutineEvent("notavalue"), errAECoercionFail, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event.handlerName());
        Outcome out = call(script, c.event);
        EXPECT_EQ(out.status, c.status);
        if (*c.message != '\0') {
            // Error messages come back as typeChar, whereas texts returned by a handler are
            // typeUnicodeText, as the next test checks.
            EXPECT_EQ(out.result.type(), typeChar);
            EXPECT_EQ(out.result.toText(), c.message);
        } else {
            EXPECT_TRUE(out.result.isNull());
        }
        // Without a result descriptor only the status comes back (and no result is coerced).
        EXPECT_EQ(RunCompiledScript(script, c.event),
                  c.status == errAECoercionFail ? kScriptNoErr : c.status);
    }
}

TEST(RunCompiledScript, TypedArgumentsAndResults) {
    const ScriptDescriptor script = library("RunnerTest");
    // The handler name goes in lower case; text of both kinds arrives as UTF-8, 'shor' as an
    // integer.
    const std::string unicode = "Ünïcødé \xF0\x9F\x8E\xB5 / \"quoted\"";
    SubroutineEvent event("ECHO");
    EXPECT_EQ(event.handlerName(), "echo");
    event.addUnicodeText(unicode).addText("plain").addShort(-32768).addShort(2026);
    // UTF-16 takes two bytes for each unit, and the note sign, outside the basic plane, takes two
    // units. The size is therefore computed from the converted text and not from the number of
    // characters.
    EXPECT_EQ(event.arguments()[0].data().size(), 2 * utf16FromUtf8(unicode).size());
    Outcome out = call(script, event);
    // These two checks and the one on the item count are fatal because the loop below indexes into
    // the list, which would be out of range after a failed call.
    ASSERT_EQ(out.status, kScriptNoErr);
    ASSERT_EQ(out.result.type(), typeAEList);
    // The handler answers each argument with a pair, the type name it saw and the value as text,
    // in the order the arguments were added. -32768 is the lowest value a 16-bit integer holds.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"string", unicode}, {"string", "plain"}, {"integer", "-32768"}, {"integer", "2026"}};
    ASSERT_EQ(out.result.items().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(out.result.items()[i].items()[0].toText(), expected[i].first);
        EXPECT_EQ(out.result.items()[i].items()[1].toText(), expected[i].second);
    }
    // Texts come back as 'utxt' (UTF-16 in the machine's order).
    EXPECT_EQ(out.result.items()[0].items()[1].type(), typeUnicodeText);

    out = call(script, SubroutineEvent("results"));
    ASSERT_EQ(out.status, kScriptNoErr);
    const auto& items = out.result.items();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].type(), typeUnicodeText);
    EXPECT_EQ(items[1].type(), typeSInt16);
    // The integer type follows the size of the value: 70000 is above 32767, the largest 16-bit
    // integer, so it comes back as typeSInt32 while the item before it stays typeSInt16.
    EXPECT_EQ(items[2].type(), typeSInt32);
    EXPECT_EQ(items[2].toInteger(), 70000);
    EXPECT_EQ(items[3].type(), typeIEEE64BitFloatingPoint);
    EXPECT_EQ(items[4].toText(), "true");
    EXPECT_EQ(items[5].items()[0].toText(), "inner");

    // With the optional second argument left out the handler falls back to "Hello"; with it, the
    // given word is used.
    out = call(script, SubroutineEvent("greet").addUnicodeText("Ada"));
    EXPECT_EQ(out.result.toText(), "Hello, Ada");
    out = call(script, SubroutineEvent("greet").addUnicodeText("Ada").addText("Hi"));
    EXPECT_EQ(out.result.toText(), "Hi, Ada");
    // A handler without a result leaves the result null.
    out = call(script, SubroutineEvent("noop"));
    EXPECT_EQ(out.status, kScriptNoErr);
    EXPECT_TRUE(out.result.isNull());
}

TEST(RunCompiledScript, LibrariesGetNoShellNoFilesOfLuaNoWayOut) {
    Outcome out = call(library("RunnerTest"), SubroutineEvent("sandbox"));
    ASSERT_EQ(out.status, kScriptNoErr);
    // The handler returns a list that has to be empty. The text after << is evaluated only when
    // the check fails, so the first item is not read from an empty list.
    EXPECT_TRUE(out.result.items().empty()) << out.result.items()[0].toText().value_or("");

    // Processes start from the vector: shell syntax is an argument like any other.
    const std::string text = "$(touch /tmp/snq-injected); `id` | cat > /tmp/x";
    // printf with "%s" prints its argument unchanged, so output equal to the text shows that
    // nothing expanded it on the way. The file checked below would exist had a shell run the first
    // substitution.
    out = call(library("RunnerTest"),
               SubroutineEvent("run").addText("printf").addText("%s").addText(text));
    ASSERT_EQ(out.status, kScriptNoErr) << out.result.toText().value_or("");
    EXPECT_EQ(out.result.items()[0].toText(), "true");
    EXPECT_EQ(out.result.items()[2].toText(), text);
    EXPECT_FALSE(fs::exists("/tmp/snq-injected"));

    out = call(library("RunnerTest"), SubroutineEvent("run").addText("no-such-program-snq"));
    EXPECT_EQ(out.status, errOSAScriptError);
    EXPECT_EQ(out.result.toText(), "cannot find the program \"no-such-program-snq\"");
}

TEST(RunCompiledScript, CallsOnSeveralThreadsAtOnceAreIndependent) {
    const ScriptDescriptor script = library("RunnerTest");
    // One thread sits in a handler that waits on a process while others run many short calls
    // and a failing one: each call sees only its own arguments and its own outcome.
    std::atomic<int> wrong{0};
    std::thread slow([&] {
        if (RunCompiledScript(script, SubroutineEvent("sleep").addText("0.5")) != kScriptNoErr)
            ++wrong;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while threads are
        // starting. The rest is captured by reference and outlives the threads, which are joined
        // before the test ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                ScriptDescriptor result;
                // Each call gets its own number, so a mixed-up result shows: thread 3 in its last
                // round sends 3049 and must get 3050. The largest value still fits in 16 bits.
                const auto a = static_cast<std::int16_t>(t * 1000 + i);
                if (RunCompiledScript(script, SubroutineEvent("sum").addShort(a).addShort(1),
                                      &result) != kScriptNoErr ||
                    result.toInteger() != a + 1)
                    ++wrong;
                // The same descriptor is used again, so the message must replace the sum left by
                // the call before.
                if (RunCompiledScript(script, SubroutineEvent("fail"), &result) !=
                        errOSAScriptError ||
                    result.toText() != "the handler failed on purpose")
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    slow.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(RunCompiledScript, CancelStopsTheHandlersProcessAndTheScript) {
    const ScriptDescriptor script = library("RunnerTest");
    for (const char* handler : {"sleep", "spin"}) {
        SCOPED_TRACE(handler);
        ScriptCancellation cancellation;
        SubroutineEvent event(handler);
        if (std::string(handler) == "sleep")
            event.addText("30");
        ScriptDescriptor result;
        OSAStatus status = kScriptNoErr;
        const auto started = std::chrono::steady_clock::now();
        std::thread caller(
            [&] { status = RunCompiledScript(script, event, &result, &cancellation); });
        // The pause gives the handler time to start, so that the cancel reaches a running call and
        // not one still to begin.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancellation.cancel();
        // The caller thread writes status and result, so they may be read only after the join.
        caller.join();
        // The limit is well below the 30 seconds "sleep" was asked for: staying under it means the
        // handler was cut short and did not simply finish.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(status, errOSAScriptError);
        EXPECT_TRUE(cancellation.cancelled());
    }
    // A cancelled call starts no process at all.
    ScriptCancellation cancelled;
    // Cancelling before the call takes the early way out, and the message tells this case from
    // other script errors.
    cancelled.cancel();
    ScriptDescriptor result;
    EXPECT_EQ(
        RunCompiledScript(script, SubroutineEvent("sleep").addText("30"), &result, &cancelled),
        errOSAScriptError);
    EXPECT_EQ(result.toText(), "the call was cancelled");
}

} // namespace
