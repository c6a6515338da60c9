// The platform pieces the update job stands on.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "ShownBoxes.h"
#include "TestSite.h"
#include "platform/Classes.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"
#ifndef _WIN32
#include <sched.h>

#include "platform/Headless.h"
#endif
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST(StrToInt64Test, Literals) {
  struct Case {
    const char16_t* text;
    int64_t value;
  } valid[] = {
      {u"0", 0},          {u"123", 123},          {u"-5", -5},
      {u"  7", 7},        {u"0x1F", 31},          {u"$1f", 31},
      {u"0XFF", 255},     {u"0xFFFFFFFFFFFFFFFF", -1},
      {u"9223372036854775807", INT64_MAX}, {u"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : valid) {
    SCOPED_TRACE(StringToUtf8(c.text));
    EXPECT_EQ(StrToInt64(c.text), c.value);
  }
  for (const char16_t* text : {u"", u"0x", u"abc", u"1 ", u"0x 1", u"0x-1", u"9223372036854775808",
                               u"0x10000000000000000", u"--1"}) {
    SCOPED_TRACE(StringToUtf8(text));
    try {
      StrToInt64(text);
      ADD_FAILURE() << "converted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), u"'" + String(text) + u"' is not a valid integer value");
    }
  }
}

TEST(StringListTest, IndexOutsideTheListRaisesTheListError) {
  TStringList list;
  list.Add(u"a");
  EXPECT_EQ(list.Strings(0), u"a");
  for (int index : {-1, 1, 8}) {
    try {
      list.Strings(index);
      ADD_FAILURE() << index;
    } catch (const EStringListError& e) {
      EXPECT_EQ(e.Message(), u"List index out of bounds (" + IntToStr(index) + u")");
    }
  }
}

std::vector<String> Lines(const std::string& bytes) {
  TMemoryStream stream;
  stream.Write(bytes.data(), bytes.size());
  stream.SetPosition(0);
  TStringList list;
  list.LoadFromStream(stream);
  return {list.begin(), list.end()};
}

TEST(StringListTest, LoadFromStreamEncodingsAndLineEnds) {
  using V = std::vector<String>;
  EXPECT_EQ(Lines("a\rb\nc\r\nd"), (V{u"a", u"b", u"c", u"d"}));
  EXPECT_EQ(Lines("a\n\nb\n"), (V{u"a", u"", u"b"}));
  EXPECT_EQ(Lines("\r\n"), (V{u""}));
  EXPECT_EQ(Lines(""), V{});
  EXPECT_EQ(Lines("\xEF\xBB\xBF\xD0\xB4\xC3\xA9\n"), (V{u"дé"}));
  EXPECT_EQ(Lines(std::string("\xFF\xFE\x34\x04\r\0\n\0x\0", 10)), (V{u"д", u"x"}));
  EXPECT_EQ(Lines(std::string("\xFE\xFF\x04\x34\0\n", 6)), (V{u"д"}));
  EXPECT_EQ(Lines("\xE9t\xE9"), (V{u"été"}));  // the ANSI code page (1252)
}

TEST(AnsiCodePageTest, EveryByteRoundTrips) {
  ASSERT_TRUE(AnsiRoundTripsAllBytes());
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(StringToAnsi(AnsiToString(all)), all);
  EXPECT_EQ(AnsiToString("\x80"), u"\u20AC");
}

#ifndef _WIN32
TEST(AnsiCodePageTest, RussianSystemCodePage) {
  Headless::SetAnsiCodePage(1251);
  EXPECT_EQ(AnsiToString("\xC0\xFF\xA8"), u"АяЁ");
  EXPECT_EQ(StringToAnsi(u"Привет"), "\xCF\xF0\xE8\xE2\xE5\xF2");
  EXPECT_EQ(StringToAnsi(u"é"), "?");
  Headless::SetAnsiCodePage(1252);
  EXPECT_EQ(AnsiToString("\xC0"), u"À");
}
#endif

TEST(Utf8Test, SequencesAndTheirFaults) {
  struct Case {
    const char* utf8;
    String text;
  } cases[] = {
      {"", u""},
      {"plain\\path.txt", u"plain\\path.txt"},
      {"\xD0\xB4\xD0\xB0", u"да"},                   // two bytes each
      {"\xE2\x82\xAC", u"\u20AC"},                     // three bytes
      {"\xF0\x9F\x98\x80", u"\U0001F600"},              // four bytes: a surrogate pair
      {"a\xC0\xAFz", u"a\uFFFDz"},                      // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD"},                      // a surrogate's code point
      {"\xF4\x90\x80\x80", u"\uFFFD"},                  // beyond U+10FFFF
      {"\xD0", u"\uFFFD"},                              // cut at the end
      {"\xE2\x82z", u"\uFFFDz"},                        // cut before a plain byte
      {"\x80\xBFx", u"\uFFFD\uFFFDx"},                  // continuation bytes alone
      {"\xFF\xFE", u"\uFFFD\uFFFD"},                    // bytes that start nothing
  };
  // The same buffer for every case, longer and shorter texts in turn: what a
  // conversion leaves in it is that conversion's text only.
  String reused = u"left over from before, longer than any case";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToString(c.utf8), c.text);
    Utf8ToString(c.utf8, reused);
    EXPECT_EQ(reused, c.text);
  }
}

TEST(CompareTextTest, IgnoresCase) {
  EXPECT_EQ(CompareTextLocale(u"Data\\A.TXT", u"data\\a.txt"), 0);
  EXPECT_EQ(CompareTextLocale(u"ДАННЫЕ", u"данные"), 0);
  EXPECT_LT(CompareTextLocale(u"", u"a"), 0);
  EXPECT_LT(CompareTextLocale(u"a", u"B"), 0);
  EXPECT_GT(CompareTextLocale(u"b", u"A"), 0);
  EXPECT_LT(CompareTextLocale(u"abc", u"abcd"), 0);
}

#ifndef _WIN32
// The headless comparison skips the code units that are equal as they stand
// several at a time before it folds case; it must order exactly as folding
// every code unit and comparing them one by one does.
int FoldedCompare(StringView a, StringView b) {
  const auto fold = [](char16_t c) -> char16_t {
    if (c >= u'A' && c <= u'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
  };
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int Sign(int value) { return (value > 0) - (value < 0); }

TEST(CompareTextTest, OrdersAsFoldingEveryCodeUnit) {
  // Differences in case and in letters on either side of each block of four,
  // case that differs before the letter that decides, a prefix of the other,
  // and the characters between the upper and the lower case letters.
  const std::pair<const char16_t*, const char16_t*> table[] = {
      {u"abc", u"abd"},           {u"abcd", u"abce"},         {u"abcdX", u"abcdy"},
      {u"abcdefgH", u"abcdefgh"}, {u"abcdefghI", u"abcdefghj"}, {u"Abcd1", u"abcd2"},
      {u"abcD1", u"abcd2"},       {u"abcdEFGH2", u"abcdefgh1"}, {u"data\\a", u"data\\A\\b"},
      {u"abcd", u"abcde"},        {u"ABCDE", u"abcd"},        {u"a_b", u"aZb"},
      {u"a_b", u"azb"},           {u"a[b", u"aZb"},           {u"a`b", u"aAb"},
      {u"file\\x", u"file_x"},  {u"dataЁ", u"dataё"},       {u"dataЖ1", u"dataж2"},
      {u"dataÀ", u"dataà"},       {u"data×", u"data÷"},       {u"dataZ", u"dataÀ"},
      {u"", u""},                 {u"", u"a"},                {u"\u0400", u"\u0450"},
  };
  for (const auto& [a, b] : table) {
    SCOPED_TRACE(StringToUtf8(a) + " / " + StringToUtf8(b));
    EXPECT_EQ(Sign(CompareTextLocale(a, b)), FoldedCompare(a, b));
    EXPECT_EQ(Sign(CompareTextLocale(b, a)), FoldedCompare(b, a));
  }

  // Random names over a small alphabet, so that long equal prefixes, case
  // pairs and every block boundary come up often.
  const char16_t alphabet[] = u"aAbB_\\.0ЁёЖжÀà×";
  std::mt19937 random(3);
  const auto name = [&] {
    String text;
    const size_t length = random() % 14;
    for (size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % (std::size(alphabet) - 1)]);
    return text;
  };
  for (int i = 0; i < 20000; ++i) {
    const String a = name();
    String b = random() % 2 ? name() : a.substr(0, random() % (a.size() + 1)) + name();
    ASSERT_EQ(Sign(CompareTextLocale(a, b)), FoldedCompare(a, b)) << StringToUtf8(a) << " / " << StringToUtf8(b);
  }
}
#endif

// Busy work is spread over the processors the process may use, not over
// every processor of the machine.
TEST(LogicalProcessorCountTest, FollowsTheProcessAffinity) {
  const unsigned all = LogicalProcessorCount();
  ASSERT_GE(all, 1u);
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  const DWORD_PTR lowest = process & (~process + 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
  const unsigned held = LogicalProcessorCount();
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
#else
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned held = LogicalProcessorCount();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
#endif
  EXPECT_EQ(held, 1u);
  EXPECT_EQ(LogicalProcessorCount(), all);
}

TEST(FilePathTest, FolderAndNameParts) {
  EXPECT_EQ(ExtractFilePath(u"bin\\game.exe"), u"bin\\");
  EXPECT_EQ(ExtractFilePath(u"game.exe"), u"");
  EXPECT_EQ(ExtractFilePath(u"C:game.exe"), u"C:");
  EXPECT_EQ(ExtractFileName(u"a\\b\\c.exe"), u"c.exe");
  EXPECT_FALSE(ApplicationFolder().empty());
  EXPECT_EQ(ApplicationFolder().back(), u'\\');
}

// Creating a file for writing leaves it holding only what is written then,
// whether it was missing, empty or longer before.
TEST(FileTest, CreateStartsTheFileEmpty) {
  const struct Case {
    const char* name;
    bool existed;
    std::string before;
  } cases[] = {{"missing", false, ""}, {"empty", true, ""}, {"longer", true, std::string(100000, 'x')}};
  TempFolder folder;
  for (const Case& c : cases) {
    const std::string local = folder.File(c.name);
    if (c.existed) std::ofstream(local, std::ios::binary) << c.before;
    SystemError error = 0;
    TFile file = TFile::Create(folder.ProgramPath() + AsciiToString(c.name), TFile::Share::Read, error);
    ASSERT_TRUE(file.IsOpen()) << c.name << ": error " << error;
    size_t written = 0;
    ASSERT_TRUE(file.Write("new", 3, written, error)) << c.name;
    file.Close();
    EXPECT_EQ(ReadWholeFile(local), "new") << c.name;
  }
}

#ifdef _WIN32
// A file a running game holds open without sharing keeps its content, and the
// error says why: the update job shows that number to the player.
TEST(FileTest, CreateReportsASharingViolationForAHeldFile) {
  TempFolder folder;
  const String held = folder.ProgramPath() + u"held.dat";
  std::ofstream(folder.File("held.dat"), std::ios::binary) << "old";
  const HANDLE game = CreateFileW(reinterpret_cast<const wchar_t*>(held.c_str()), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(game, INVALID_HANDLE_VALUE);
  SystemError error = 0;
  EXPECT_FALSE(TFile::Create(held, TFile::Share::Read, error).IsOpen());
  EXPECT_EQ(error, static_cast<SystemError>(ERROR_SHARING_VIOLATION));
  CloseHandle(game);
  EXPECT_EQ(ReadWholeFile(folder.File("held.dat")), "old");
}
#endif

class Worker : public TThread {
 public:
  explicit Worker(std::function<void()> body) : TThread(true), body_(std::move(body)) {}
  ~Worker() override { TerminateAndWait(); }

 protected:
  void Execute() override { body_(); }

 private:
  std::function<void()> body_;
};

TEST(ThreadTest, SynchronizeRunsOnTheWindowThreadAndCarriesExceptionsBack) {
  bool ranOnWindowThread = false;
  bool caught = false;
  Worker worker([&] {
    TThread::Synchronize([&] { ranOnWindowThread = WindowThread::IsCurrent(); });
    try {
      TThread::Synchronize([] { throw EConvertError(u"from the window thread"); });
    } catch (const EConvertError& e) {
      caught = e.Message() == u"from the window thread";
    }
  });
  worker.Start();
  ASSERT_TRUE(WindowThread::PumpUntil([&] { return worker.Finished(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(ranOnWindowThread);
  EXPECT_TRUE(caught);
}

TEST(ThreadTest, QueueDoesNotWaitForTheWindowThread) {
  std::atomic<int> queued{0};
  Worker* self = nullptr;
  Worker worker([&] {
    for (int i = 0; i < 3; ++i) self->Queue([&] { ++queued; });
  });
  self = &worker;
  worker.Start();
  // The worker ends without the window thread having run anything.
  while (!worker.Finished()) std::this_thread::yield();
  EXPECT_EQ(queued, 0);
  WindowThread::ProcessPending();
  EXPECT_EQ(queued, 3);
}

TEST(ThreadTest, QueuedCallsOfADestroyedThreadAreDropped) {
  std::atomic<int> queued{0};
  Worker* self = nullptr;
  auto worker = std::make_unique<Worker>([&] { self->Queue([&] { ++queued; }); });
  self = worker.get();
  worker->Start();
  while (!worker->Finished()) std::this_thread::yield();
  // Freed by another thread (as the update job frees its checkers), so that
  // waiting for it does not pump the window thread's queue.
  std::thread([&] { worker.reset(); }).join();
  WindowThread::ProcessPending();
  EXPECT_EQ(queued, 0);
}

TEST(ThreadTest, WaitingOnTheWindowThreadServesSynchronize) {
  std::atomic<int> calls{0};
  {
    Worker worker([&] {
      for (int i = 0; i < 100; ++i) TThread::Synchronize([&] { ++calls; });
    });
    worker.Start();
    // No pumping here: destroying the worker waits, and must not deadlock
    // against a worker that waits for the window thread.
  }
  EXPECT_EQ(calls, 100);
}

TEST(ThreadTest, TerminateIsARequestTheThreadReads) {
  std::atomic<bool> sawRequest{false};
  std::atomic<bool> running{false};
  Worker* self = nullptr;
  Worker worker([&] {
    running = true;
    while (!self->Terminated()) std::this_thread::yield();
    sawRequest = true;
  });
  self = &worker;
  worker.Start();
  while (!running) std::this_thread::yield();
  EXPECT_FALSE(worker.Finished());
  worker.Terminate();
  worker.WaitFor();
  EXPECT_TRUE(sawRequest);
}

TEST(ThreadTest, AnExceptionEndingExecuteIsShownOnce) {
  // Whatever leaves Execute ends the thread, not the process: a library's
  // exception and an object that is no exception at all are shown too.
  const struct {
    const char* what;
    std::function<void()> body;
    String shown;
  } cases[] = {
      {"Exception", [] { throw Exception(u"Invalid hash: zz"); }, u"Invalid hash: zz"},
      {"std::exception", [] { throw std::runtime_error("vector too long"); }, u"vector too long"},
      {"not an exception", [] { throw 42; }, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TakeShownBoxes();
    {
      Worker worker(c.body);
      worker.Start();
      worker.WaitFor();
      EXPECT_TRUE(worker.Finished());
    }
    const auto boxes = TakeShownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.shown);
    EXPECT_EQ(boxes[0].caption, ApplicationTitle());
    EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
  }
}

TEST(ProcessExitDeathTest, EndsAtOnceWithTheCode) {
  EXPECT_EXIT(ExitProcessNow(3), testing::ExitedWithCode(3), "");
  EXPECT_EXIT(ExitProcessNow(0), testing::ExitedWithCode(0), "");
}

}  // namespace
