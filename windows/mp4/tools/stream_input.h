// mp4_mux's inputs: a file or pipe read as its bytes arrive, and an Annex B video stream cut into
// access units inside one bounded buffer.
//
// A live input (a pipe fed at a camera's rate) is read as it comes: a read hands over what is there
// instead of waiting for a full block, and an access unit is handed on as soon as the first unit of
// the next one shows its header. Memory stays bounded on any input: an access unit, a NAL unit or a
// run of bytes without a start code longer than kLimit is refused (the caller says so in words).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mp4tool {

// A stop the user asks for (Ctrl-C, SIGTERM, SIGHUP, a console closed): from then on every read ends
// as the input's end does, so the recording is closed with what had arrived. A second one acts as it
// would have without this (the process ends; the journal keeps what was written).
void CatchStop();
// The signal that asked for the stop (SIGINT for a Windows console event), 0 when none came.
int StopSignal();

class Input {
 public:
  // An empty path opens nothing (ok() is false, open_errno() 0).
  explicit Input(const std::string& utf8_path);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  bool ok() const { return fd_ >= 0; }
  int open_errno() const { return open_errno_; }
  // What has arrived, at most n bytes; waits only while nothing has. 0 at the end and on an error.
  size_t ReadSome(void* to, size_t n);
  // Called about every quarter second while a read waits on a pipe: a writer puts what it holds on
  // the disk meanwhile. When it answers false the read ends as the input's end would.
  void set_idle(std::function<bool()> idle) { idle_ = std::move(idle); }
  // n bytes unless the input ends or fails first.
  size_t ReadFull(void* to, size_t n);
  int read_errno() const { return read_errno_; }
  uint64_t consumed() const { return consumed_; }
  // A regular file that holds fewer bytes than when it was opened: it was cut while being read.
  bool Shrank() const;

 private:
  int fd_ = -1;
  int open_errno_ = 0;
  int read_errno_ = 0;
  bool regular_ = false;
  uint64_t size_at_open_ = 0;
  uint64_t consumed_ = 0;
  std::function<bool()> idle_;
#ifdef _WIN32
  struct PipeReader;
  std::shared_ptr<PipeReader> pipe_;
  size_t ReadPipe(void* to, size_t n);
#endif
};

struct AccessUnit {
  struct Nal {
    size_t offset;  // after the start code, from data
    size_t size;
  };
  // Annex B bytes from the first start code on; valid until the next AccessUnitReader::Next.
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<Nal> nals;
  uint64_t at = 0;    // input offset of data
  bool last = false;  // the input ended with this unit
  bool vcl = false;   // it holds a slice of a picture
};

class AccessUnitReader {
 public:
  static constexpr size_t kLimit = size_t{64} << 20;
  // NAL units of one access unit (a picture's slices, its SEI and parameter sets): each costs memory
  // beside its bytes, so a flood of tiny units is bounded too.
  static constexpr size_t kMaxUnits = 100000;
  enum class Status {
    kUnit,
    kEnd,
    kTooLarge,  // kLimit bytes without a start code, an access unit longer than that or of more than kMaxUnits
    kReadError
  };
  AccessUnitReader(Input& in, bool hevc);
  ~AccessUnitReader();
  AccessUnitReader(const AccessUnitReader&) = delete;
  AccessUnitReader& operator=(const AccessUnitReader&) = delete;
  Status Next(AccessUnit& au);
  bool saw_start_code() const { return saw_start_code_; }
  // What was too large, and the input offset where it begins.
  enum class TooLarge {
    kGap,    // a run without a start code
    kFrame,  // one access unit or NAL unit
    kUnits   // an access unit of more than kMaxUnits NAL units
  };
  uint64_t too_large_at() const { return too_large_at_; }
  TooLarge too_large() const { return too_large_; }
  bool IsVcl(const uint8_t* nal) const;
  int NalType(const uint8_t* nal) const;

 private:
  bool Fill();
  void Compact();
  bool FindStart(size_t from, size_t& start_code, size_t& payload) const;
  bool StartsNewUnit(const uint8_t* nal, size_t available) const;
  void CloseNal(size_t end);
  void Emit(AccessUnit& au, size_t end, bool last);

  static constexpr size_t kNpos = static_cast<size_t>(-1);
  Input& in_;
  bool hevc_;
  uint8_t* buf_ = nullptr;
  size_t capacity_ = 0;
  size_t end_ = 0;                     // bytes held
  uint64_t base_ = 0;                  // input offset of buf_[0]
  size_t scan_ = 0;                    // where the search for the next start code goes on
  size_t unit_ = kNpos;                // first start code of the unit being gathered
  size_t open_ = kNpos;                // payload of the NAL unit being read
  std::vector<AccessUnit::Nal> nals_;  // closed NAL units of the unit, offsets into buf_
  bool vcl_ = false;
  bool eof_ = false;
  bool saw_start_code_ = false;
  bool refuse_ = false;  // the last unit was handed out before a run that is too long
  uint64_t too_large_at_ = 0;
  TooLarge too_large_ = TooLarge::kFrame;
};

}  // namespace mp4tool
