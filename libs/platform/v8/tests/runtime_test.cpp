// The runtime on one thread: ops and their conversions, the op state, extensions, script errors
// and the event loop.
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/op_state.h"
#include "libs/platform/v8/runtime.h"
#include "libs/platform/v8/tests/test_ops.h"

namespace orvex_v8 {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::testing::HasSubstr;
using testing::Recorded;

class RuntimeTest : public ::testing::Test {
 protected:
  // Runs `source`, then the event loop; answers the lines the script recorded.
  std::vector<std::string> run(const std::string& source) {
    auto runtime = testing::test_runtime(engine_, recorded_);
    auto executed = runtime->execute_script("<test>", source);
    EXPECT_TRUE(executed.has_value()) << executed.error();
    auto looped = runtime->run_event_loop();
    EXPECT_TRUE(looped.has_value()) << looped.error();
    return recorded_->lines();
  }

  // What one expression gives the script: "ok:" and its value's type and text, or the name and
  // message of what it threw.
  std::string outcome_of(const std::string& expression) {
    recorded_ = std::make_shared<Recorded>();
    const std::vector<std::string> lines = run("try { const v = " + expression +
                                               "; __ops.record('ok:' + typeof v + ':' + String(v)); }"
                                               " catch (e) { __ops.record(e.constructor.name + ':' + e.message); }");
    return lines.size() == 1 ? lines[0] : "recorded " + std::to_string(lines.size()) + " lines";
  }

  orvex_engine::Engine engine_{2};
  std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
};

struct Case {
  const char* expression;
  const char* outcome;
};

// Each conversion an op applies to its arguments, and each kind of value it answers.
TEST_F(RuntimeTest, SyncOpsConvertTheirArgumentsAndAnswersAsJavaScriptDoes) {
  const Case cases[] = {
      // JavaScript's string conversion, and its failures thrown into the script
      {"__ops.text(42)", "ok:string:42"},
      {"__ops.text(null)", "ok:string:null"},
      {"__ops.text()", "ok:string:undefined"},
      {"__ops.text({ toString() { return 'own'; } })", "ok:string:own"},
      {"__ops.text('\\ud800!')", "ok:string:\xEF\xBF\xBD!"},
      {"__ops.text('日本')", "ok:string:日本"},
      {"__ops.text({ toString() { throw new RangeError('inner'); } })", "RangeError:inner"},
      {"__ops.text(Symbol('s'))", "TypeError:Cannot convert a Symbol value to a string"},
      // a value that is not a string counts as empty text
      {"__ops.text_or_empty('kept')", "ok:string:kept"},
      {"__ops.text_or_empty(7)", "ok:string:"},
      {"__ops.text_or_empty(new String('boxed'))", "ok:string:"},
      {"__ops.text_or_empty()", "ok:string:"},
      // 32-bit integers only
      {"__ops.i32(-7)", "ok:number:-7"},
      {"__ops.i32(2147483647)", "ok:number:2147483647"},
      {"__ops.i32(4.0)", "ok:number:4"},
      {"__ops.i32(2147483648)", "TypeError:expected i32"},
      {"__ops.i32(1.5)", "TypeError:expected i32"},
      {"__ops.i32('5')", "TypeError:expected i32"},
      {"__ops.i32(5n)", "TypeError:expected i32"},
      {"__ops.i32()", "TypeError:expected i32"},
      // every kind of answer
      {"__ops.answer('undefined')", "ok:undefined:undefined"},
      {"__ops.answer('null')", "ok:object:null"},
      {"__ops.answer('true')", "ok:boolean:true"},
      {"__ops.answer('number')", "ok:number:-2.5"},
      {"__ops.answer('string').length === 3 && __ops.answer('string').charCodeAt(1) === 0", "ok:boolean:true"},
      // failures
      {"__ops.fail('error')", "Error:it failed"},
      {"__ops.fail('type')", "TypeError:wrong type"},
      {"__ops.fail('exception')", "Error:op fail failed: the body broke"},
      {"new __ops.text('x')", "TypeError:__ops.text is not a constructor"},
      // a runaway recursion through an op is an ordinary error
      {"(() => { const f = () => __ops.text(f()); return f(); })()", "RangeError:Maximum call stack size exceeded"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_of(c.expression), c.outcome) << c.expression;
}

TEST_F(RuntimeTest, OpsLiveOnAHiddenReadOnlyGlobal) {
  EXPECT_THAT(run("__ops.record(Object.keys(globalThis).includes('__ops'));"
                  "__ops.record(delete globalThis.__ops);"
                  "globalThis.__ops = {};"
                  "__ops.record(typeof __ops.record);"
                  "try { (() => { 'use strict'; __ops.record = null; })(); } catch (e) { __ops.record(e.name); }"
                  "__ops.record(Object.keys(__ops).length);"),
              ElementsAre("false", "false", "function", "TypeError", "11"));
}

struct Counter {
  int calls = 0;
};
struct Unused {};

TEST(OpState, FindsOneSharedValuePerType) {
  OpState state;
  EXPECT_EQ(state.try_get<Counter>(), nullptr);
  EXPECT_THAT([&] { (void)state.get<Counter>(); },
              ::testing::ThrowsMessage<std::logic_error>(
                  HasSubstr("the op state holds no orvex_v8::(anonymous namespace)::Counter")));

  auto first = std::make_shared<Counter>();
  state.put(first);
  state.put(std::make_shared<int>(7));
  EXPECT_EQ(state.get<Counter>(), first);
  state.get<Counter>()->calls = 3;
  EXPECT_EQ(first->calls, 3);  // shared, not copied
  EXPECT_EQ(*state.get<int>(), 7);
  EXPECT_EQ(state.try_get<Unused>(), nullptr);

  auto second = std::make_shared<Counter>();
  state.put(second);  // one value per type: the later one replaces it
  EXPECT_EQ(state.get<Counter>(), second);
  state.put(std::shared_ptr<Counter>());
  EXPECT_EQ(state.try_get<Counter>(), nullptr);
  EXPECT_EQ(*state.get<int>(), 7);
}

TEST_F(RuntimeTest, AnOpWhoseStateIsMissingFailsItsCall) {
  auto runtime = testing::test_runtime(engine_, recorded_);
  runtime->op_state().put(std::shared_ptr<Recorded>());
  auto executed = runtime->execute_script("<test>", "__ops.record('x')");
  ASSERT_FALSE(executed.has_value());
  EXPECT_THAT(executed.error(),
              HasSubstr("Uncaught Error: op record failed: the op state holds no orvex_v8::testing::Recorded"));
}

TEST_F(RuntimeTest, ExtensionScriptsRunFirstInTheirOrderWithTheOpsInPlace) {
  const Op log = Op::sync("log", [recorded = recorded_](OpArgs& args) -> OpResult {
    recorded->add(args.string_or_empty(0));
    return Undefined{};
  });
  RuntimeOptions options;
  options.extensions = {
      Extension{
          .name = "first",
          .ops = {log},
          .scripts = {{"<one>", "__ops.log('one'); globalThis.shared = 1;"}, {"<two>", "__ops.log('two ' + shared);"}}},
      Extension{.name = "second", .ops = {}, .scripts = {{"<three>", "__ops.log('three');"}}},
  };
  auto runtime = Runtime::create(options);
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  ASSERT_TRUE((*runtime)->execute_script("<main>", "__ops.log('main')").has_value());
  EXPECT_THAT(recorded_->lines(), ElementsAre("one", "two 1", "three", "main"));

  // An extension script that throws fails the creation with its error text.
  options.extensions[1].scripts.push_back({"<broken>", "__ops.log('four');\nnull.x;"});
  auto broken = Runtime::create(options);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "Uncaught TypeError: Cannot read properties of null (reading 'x')\n    at <broken>:2:6");
}

TEST_F(RuntimeTest, CreationRefusesOpsItCannotServe) {
  RuntimeOptions twice;
  twice.engine = &engine_;
  twice.extensions = {
      testing::test_extension(),
      Extension{
          .name = "again", .ops = {Op::sync("text", [](OpArgs&) -> OpResult { return Undefined{}; })}, .scripts = {}}};
  auto refused = Runtime::create(std::move(twice));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "two ops are named text (the second in extension again)");

  if (orvex_engine::Engine::global() == nullptr) {
    RuntimeOptions no_engine;
    no_engine.extensions = {testing::test_extension()};
    auto without = Runtime::create(std::move(no_engine));
    ASSERT_FALSE(without.has_value());
    EXPECT_EQ(without.error(), "asynchronous ops need an engine: none was given and none is installed");
  }
}

// A runtime made from a snapshot starts where the snapshot's scripts left off, with working ops,
// and every such runtime starts from the same state.
TEST_F(RuntimeTest, ARuntimeFromASnapshotStartsWithTheScriptsWorkDone) {
  auto with_script = [] {
    Extension extension = testing::test_extension();
    extension.scripts.push_back({"<ext>", "globalThis.made = ['ext'];"});
    return extension;
  };
  auto snapshot = Snapshot::create({with_script()}, {{"<more>", "made.push('more'); const kept = () => made.join('+');"}});
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_GT((*snapshot)->size(), 0U);

  for (int round = 0; round < 2; ++round) {
    recorded_ = std::make_shared<Recorded>();
    RuntimeOptions options;
    options.extensions = {with_script()};  // the same ops; their scripts are not run again
    options.engine = &engine_;
    options.snapshot = *snapshot;
    auto runtime = Runtime::create(std::move(options));
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    (*runtime)->op_state().put(recorded_);
    ASSERT_TRUE((*runtime)
                    ->execute_script("<main>",
                                     "__ops.record(kept());"
                                     "made.push('changed');"
                                     "__ops.echo(Object.isFrozen(__ops)).then((v) => __ops.record(v));")
                    .has_value());
    ASSERT_TRUE((*runtime)->run_event_loop().has_value());
    EXPECT_THAT(recorded_->lines(), ElementsAre("ext+more", "true")) << "round " << round;
  }
}

TEST_F(RuntimeTest, ASnapshotRefusesWhatItCannotHold) {
  // A script that throws, or calls an op: there is no runtime to serve it yet.
  const Case cases[] = {
      {"null.x;", "Uncaught TypeError: Cannot read properties of null (reading 'x')\n    at <more>:1:6"},
      {"__ops.text(1);", "Uncaught Error: ops cannot be called while a snapshot is made\n    at <more>:1:7"},
  };
  for (const Case& c : cases) {
    const auto refused = Snapshot::create({testing::test_extension()}, {{"<more>", c.expression}});
    ASSERT_FALSE(refused.has_value()) << c.expression;
    EXPECT_EQ(refused.error(), c.outcome);
  }

  // A runtime with other ops than the snapshot's is not made from it.
  auto snapshot = Snapshot::create({testing::test_extension()});
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  RuntimeOptions other;
  other.snapshot = *snapshot;
  auto mismatched = Runtime::create(std::move(other));
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(mismatched.error(), "the snapshot was made with other ops than the runtime's");
}

// The runtime's text of a JavaScript error, for each way a script can fail.
TEST_F(RuntimeTest, ScriptFailuresAnswerTheErrorText) {
  const Case cases[] = {
      {"let x = ;", "Uncaught SyntaxError: Unexpected token ';'\n    at <wm:script>:1:9"},
      {"\n  1 +", "Uncaught SyntaxError: Unexpected end of input\n    at <wm:script>:2:6"},
      {"function f() { throw new Error('boom'); }\nf();",
       "Uncaught Error: boom\n    at f (<wm:script>:1:22)\n    at <wm:script>:2:1"},
      {"throw 'plain';", "Uncaught plain\n    at <wm:script>:1:1"},
      {"throw { toString() { return 'own text'; } };", "Uncaught own text\n    at <wm:script>:1:1"},
      {"throw { get stack() { throw 1; }, toString() { throw 2; } };",
       "Uncaught a value that cannot be converted to text\n    at <wm:script>:1:1"},
      {"const e = new TypeError('typed'); e.stack = ''; throw e;",
       "Uncaught TypeError: typed\n    at <wm:script>:1:49"},
      {"__ops.fail('type')", "Uncaught TypeError: wrong type\n    at <wm:script>:1:7"},
  };
  for (const Case& c : cases) {
    auto runtime = testing::test_runtime(engine_, recorded_);
    auto executed = runtime->execute_script("<wm:script>", c.expression);
    ASSERT_FALSE(executed.has_value()) << c.expression;
    EXPECT_EQ(executed.error(), c.outcome) << c.expression;
    // A failed script leaves the runtime usable.
    EXPECT_TRUE(runtime->execute_script("<after>", "1").has_value());
  }
}

TEST_F(RuntimeTest, AsyncOpsSettleTheirPromisesInTheEventLoop) {
  EXPECT_THAT(
      run("const show = (p) => p.then((v) => __ops.record('resolved ' + typeof v + ' ' + v),"
          "                          (e) => __ops.record('rejected ' + e.constructor.name + ': ' + e.message));"
          "show(__ops.echo(12));"
          "show(__ops.echo_i32(-3));"
          "show(__ops.reject('error'));"
          "show(__ops.reject('type'));"
          "show(__ops.reject('exception'));"
          "try { __ops.echo_i32(0.5); } catch (e) { __ops.record('thrown ' + e.constructor.name + ': ' + e.message); }"
          "try { __ops.echo(Symbol()); } catch (e) { __ops.record('thrown ' + e.constructor.name); }"
          "__ops.record('before the loop');"),
      ::testing::UnorderedElementsAre("thrown TypeError: expected i32", "thrown TypeError", "before the loop",
                                      "resolved string 12", "resolved number -3", "rejected Error: it failed",
                                      "rejected TypeError: wrong type",
                                      "rejected Error: op reject failed: the task broke"));
  // The synchronous parts come first, in order.
  const std::vector<std::string> lines = recorded_->lines();
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              ElementsAre("thrown TypeError: expected i32", "thrown TypeError", "before the loop"));
}

TEST_F(RuntimeTest, PromiseChainsRunToTheirEnd) {
  const std::vector<std::string> lines =
      run("async function count(n) {"
          "  let total = 0;"
          "  for (let i = 0; i < n; i++) total += Number(await __ops.echo(i));"
          "  return total;"
          "}"
          "Promise.resolve(1).then((v) => __ops.record('plain ' + v));"
          "count(100).then((t) => __ops.echo('total ' + t)).then((s) => __ops.record(s));"
          "Promise.all([__ops.echo('a'), __ops.echo('b'), Promise.resolve('c')])"
          "  .then((all) => __ops.record(all.join('')));");
  // The settled promise's chain runs before any op answers; the two chains of ops end in whatever
  // order their ops' answers come, which a busy machine decides.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "plain 1");
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()), UnorderedElementsAre("abc", "total 4950"));
}

TEST_F(RuntimeTest, TheLoopEndsWhenOnlyPromisesNobodySettlesAreLeft) {
  EXPECT_THAT(run("new Promise(() => {}).then(() => __ops.record('never'));"
                  "(async () => { await __ops.echo(1); __ops.record('echoed'); await new Promise(() => {});"
                  "  __ops.record('never either'); })();"),
              ElementsAre("echoed"));
}

// What makes the event loop fail, and what does not.
TEST_F(RuntimeTest, UncaughtErrorsOfPromiseJobsFailTheLoop) {
  const Case cases[] = {
      {"Promise.reject(new Error('lost'));", "Uncaught (in promise) Error: lost\n    at <test>:1:16"},
      {"__ops.reject('error');", "Uncaught (in promise) Error: it failed"},
      {"(async () => { await __ops.echo(1); throw new RangeError('late'); })();",
       "Uncaught (in promise) RangeError: late\n    at <test>:1:43"},
      {"Promise.resolve().then(() => { throw new Error('in a job'); });",
       "Uncaught (in promise) Error: in a job\n    at <test>:1:38"},
      {"Promise.reject(7);", "Uncaught (in promise) 7"},
  };
  for (const Case& c : cases) {
    auto runtime = testing::test_runtime(engine_, recorded_);
    ASSERT_TRUE(runtime->execute_script("<test>", c.expression).has_value()) << c.expression;
    auto looped = runtime->run_event_loop();
    ASSERT_FALSE(looped.has_value()) << c.expression;
    EXPECT_EQ(looped.error(), c.outcome) << c.expression;
  }
  // A rejection whose handler comes before the loop looks, even from a promise job, is no failure.
  EXPECT_THAT(run("Promise.reject(new Error('x')).catch(() => __ops.record('caught'));"
                  "const p = Promise.reject(new Error('y'));"
                  "Promise.resolve().then(() => p.catch(() => __ops.record('caught in a job')));"
                  "__ops.reject('error').catch(() => __ops.record('caught from an op'));"),
              ::testing::UnorderedElementsAre("caught", "caught in a job", "caught from an op"));
}

TEST_F(RuntimeTest, UsedOffItsThreadTheProcessAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto runtime = testing::test_runtime(engine_, recorded_);
  EXPECT_DEATH(std::thread([&] { (void)runtime->execute_script("<test>", "1"); }).join(),
               "a runtime was used off the thread that created it");
}

}  // namespace
}  // namespace orvex_v8
