// Decodes a sequence of concatenated bzip2 streams (one per file, as a batch
// answer brings them) on several threads while it arrives.
//
// The receiving thread feeds the bytes; it only stores and scans them. The
// blocks found between magics are decoded by stock libbz2 on decoder threads,
// each block re-wrapped as a stream of its own, and an in-order stage walks
// the true structure of the streams (headers, blocks, ends, combined CRCs)
// and hands the plain bytes of each checked block to a sink, in order. A
// magic found by chance inside compressed data only costs a decode; it never
// produces a wrong byte, and only the in-order stage reports errors, as
// libbz2 reports them for the same bytes.
//
// Differences from decoding the same bytes with one libbz2 stream after
// another: a damaged block's bytes are not delivered (libbz2 delivers them
// before it finds the damage); a block of more than 2.3 MB of compressed bits
// (which only padded coding tables can make) is reported as damaged; a block
// that expands past `kLargeBlockOutput` is checked by one decode and
// delivered by a second one.
//
// Memory stays bounded whatever the input's size: decoders work at most
// (threads + 1) MiB of compressed input ahead of the in-order stage, and
// Feed waits while it is one MiB more ahead (at least the longest block and
// 2 MiB, so that the in-order stage always sees a whole block); decoded
// blocks wait in buffers of `kLargeBlockOutput` at most, and decoders stop
// taking work while twice that, or 4 MiB a thread if more, of them wait. A 1 GiB stream decodes in
// about 32 MiB on two threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Bz2Blocks.h"

// Where the plain bytes go. Its calls come from one thread at a time, in the
// order of the input, never from the thread that feeds. It must not call the
// pipeline back (Restart would wait for it for ever); an exception it throws
// counts as a refusal.
class Bz2Sink {
 public:
  virtual ~Bz2Sink() = default;
  // The next plain bytes of the current stream, each block's only after its
  // CRC was checked. False stops the pipeline (a write failed).
  virtual bool Data(const char* bytes, size_t length) = 0;
  // The current stream ended and its combined CRC matched. False: no further
  // stream is expected, and any byte that follows is reported.
  virtual bool StreamEnd() = 0;
};

// Result codes in the verdict, as libbz2 names them (bzlib.h).
enum Bz2Result : int {
  kBz2Ok = 0,                // BZ_OK
  kBz2AfterLastStream = -2,  // BZ_PARAM_ERROR: what an ended decompressor answers to further bytes
  kBz2MemError = -3,         // BZ_MEM_ERROR
  kBz2DataError = -4,        // BZ_DATA_ERROR: a damaged block or a wrong combined CRC
  kBz2NotBzip2 = -5,         // BZ_DATA_ERROR_MAGIC: a stream does not start with "BZh" and a level
};

struct Bz2Verdict {
  int64_t streamsCompleted = 0;  // since construction or the last Restart
  int error = kBz2Ok;
  int64_t errorStreamStart = 0;  // input byte where the failing stream started
  bool sinkStopped = false;      // the sink refused bytes (Data returned false)
  bool incomplete = false;       // the input ends inside a stream
};

struct Bz2FeedResult {
  // False: the pipeline has stopped (bytes that are not bzip2 data, damaged
  // data, the sink, bytes after the last stream) and takes no more; Drain()
  // says why. A stop found after this call returned shows in the next one.
  bool accepted = true;
  // A stream starts with bytes that are not bzip2 data (a server's text
  // answer), confirmed before this call returned: they start at textOffset
  // of this piece (0 when they began in an earlier one), and libbz2 would
  // have read the piece up to rejectedAt before giving up. When the in-order
  // stage reaches the text before the scanner's report of it is confirmed,
  // the pipeline stops with kBz2NotBzip2 instead: a later Feed is refused and
  // Drain's verdict names the stream's start.
  bool notBzip2 = false;
  size_t textOffset = 0;
  size_t rejectedAt = 0;
  // What the scanner sees at once: streams ended so far, and the compressed
  // bytes of the current stream fed so far.
  int64_t streamsEnded = 0;
  int64_t streamBytes = 0;
};

class ParallelUnpack {
 public:
  // A block whose plain bytes exceed this is not kept whole in memory.
  static constexpr size_t kLargeBlockOutput = 8 << 20;

  // threads: decoding threads including the in-order stage's own; 0 means one
  // per logical processor, 1 decodes everything on the in-order stage (the
  // serial mode). largeBlockOutput: tests make it small.
  explicit ParallelUnpack(Bz2Sink& sink, unsigned threads = 0, size_t largeBlockOutput = kLargeBlockOutput);
  ParallelUnpack(const ParallelUnpack&) = delete;
  ParallelUnpack& operator=(const ParallelUnpack&) = delete;
  ~ParallelUnpack();

  // Takes the next bytes of the input; blocks while the decoders are too far
  // behind. Call from one thread.
  Bz2FeedResult Feed(const char* bytes, size_t length);
  // Waits until everything fed has gone through the in-order stage (or the
  // pipeline stopped). More may be fed afterwards.
  Bz2Verdict Drain();
  // Forgets everything fed; a new stream starts at the next byte. No sink call
  // of the old input follows its return.
  void Restart();

  unsigned Threads() const { return threads_; }

 private:
  enum class Status : uint8_t { Waiting, Done, Large, Failed, Unsure, NoMemory };
  enum class Step : uint8_t { Progress, WaitPiece, NeedInput };
  struct Job;
  struct Piece {
    uint64_t from, to;  // bits: a block magic and the next magic
    int level;          // of the stream the scanner saw it in
    Status status;
    size_t outOffset, outLength;  // its plain bytes in its job's output
    Job* job;
  };
  struct Job {
    uint64_t first = 0, end = 0;  // its pieces' sequence numbers
    uint64_t startByte = 0, endByte = 0;
    bool claimed = false;
    bool running = false;
    std::unique_ptr<char[]> output;  // lazily touched: only what is used costs memory
    size_t used = 0;
  };
  // Where the scanner expects a stream to start: the first byte, and the
  // byte after each end magic and its CRC.
  struct StreamStart {
    bool initial = false;
    uint64_t endBit = 0;  // of the end magic
    uint64_t byte = 0;
    uint64_t checked = 0;   // header bytes looked at
    int level = 0;          // once "BZh" and the digit were seen
    bool counted = false;   // in the ends reported to the receiving thread
    bool rejected = false;  // not bzip2
  };
  struct Worker;

  // Receiving thread, under the lock.
  void CheckStreamStarts();
  void AddMagics();
  void ConfirmRejection(std::unique_lock<std::mutex>& lock, Bz2FeedResult& result, uint64_t pieceStart);
  Bz2Verdict Settle(std::unique_lock<std::mutex>& lock);
  uint64_t CurrentStreamByte() const;
  uint64_t ReleasedByte() const;
  bool HasRoom() const;
  void ResetState();
  // Jobs.
  std::unique_ptr<Job> NewJob(uint64_t first);
  void ReleaseJob(std::unique_ptr<Job> job);
  void QueueOpenJob();
  Piece* PieceAt(uint64_t seq);
  Job* ClaimableJob();
  size_t OutputLimit() const;
  void RunJob(std::unique_lock<std::mutex>& lock, Job& job, Worker& self);
  void WorkerLoop(Worker& self);
  // The in-order stage.
  void InOrderLoop();
  Step Advance(std::unique_lock<std::mutex>& lock, Worker& self);
  Step AdvanceBlock(std::unique_lock<std::mutex>& lock, Worker& self);
  void PassTo(uint64_t bit);
  void Trim();
  void Stop(int error, uint64_t streamStart);
  void WakeFeeder();
  template <class Call>
  bool CallSink(std::unique_lock<std::mutex>& lock, Call&& call);
  bool Deliver(std::unique_lock<std::mutex>& lock, const char* bytes, size_t length);

  Bz2Sink& sink_;
  const unsigned threads_;
  const size_t largeOutput_;
  const uint64_t ahead_;      // compressed bytes decoders may work ahead
  const uint64_t feedAhead_;  // ... and the receiving thread may store ahead

  // The input, in a ring: written by the receiving thread only beyond fed_,
  // read by the others only from the released byte up to fed_.
  std::unique_ptr<uint8_t[]> ring_;
  uint64_t ringMask_ = 0;
  Bz2Blocks::MagicScanner scanner_;      // receiving thread only
  std::vector<Bz2Blocks::Magic> found_;  // receiving thread only

  std::mutex m_;
  std::condition_variable workCv_;     // decoders: a job, or the end
  std::condition_variable inOrderCv_;  // in-order stage: input, a decoded piece, a request
  std::condition_variable feedCv_;     // room, a settled stage, an idle one
  unsigned feedWaiting_ = 0;           // the receiving thread waits on feedCv_
  uint64_t feedNeed_ = 0;              // ... for this much room
  bool settleWaiting_ = false;         // ... for the in-order stage to settle
  bool quit_ = false;
  uint64_t generation_ = 0;   // counts restarts: work of an older input is dropped
  uint64_t fed_ = 0;          // bytes stored since the (re)start
  uint64_t scannedBits_ = 0;  // every magic before this bit is known

  std::deque<Bz2Blocks::Magic> magics_;  // from the in-order stage's position on
  std::deque<StreamStart> starts_;       // likewise
  int scanLevel_ = 0;                    // of the latest stream header seen
  bool rejectedPending_ = false;
  Bz2Blocks::Magic lastMagic_{0, Bz2Blocks::MagicKind::End};
  int lastLevel_ = 0;
  bool haveLastMagic_ = false;

  std::deque<Piece> pieces_;               // from the in-order stage's position on
  uint64_t piecesBase_ = 0;                // sequence number of pieces_.front()
  std::deque<std::unique_ptr<Job>> jobs_;  // queued, in input order
  std::unique_ptr<Job> openJob_;           // still being filled by Feed
  std::vector<std::unique_ptr<Job>> spareJobs_;
  size_t outputHeld_ = 0;  // plain bytes decoded and not yet passed
  unsigned idleWorkers_ = 0;
  unsigned runningJobs_ = 0;
  std::vector<uint64_t> busyFrom_;  // per decoder: the input byte it reads from

  // The in-order stage.
  enum class Phase : uint8_t { Header, Magic, AfterLast, Stopped };
  Phase phase_ = Phase::Header;
  uint64_t pos_ = 0;          // bit of the next header or magic
  uint64_t streamStart_ = 0;  // byte where the current stream started
  int level_ = 0;
  uint32_t combinedCrc_ = 0;
  uint64_t triedUpTo_ = 0;    // the last magic tried as the end of the block at pos_
  uint64_t openTriedAt_ = 0;  // fed_ when the block at pos_ was last tried without an end
  bool inOrderBusy_ = false;  // outside the lock: decoding or in the sink
  bool inOrderIdle_ = false;
  uint64_t settleRequests_ = 0;
  uint64_t settled_ = 0;
  uint64_t countedAhead_ = 0;  // stream ends counted, not yet confirmed
  Bz2Verdict verdict_;

  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threadsRunning_;
};
