#include "production/port_opener.h"

#include "download/download_rules.h"
#include "platform/platform.h"

namespace velmora::production {

namespace {


// The port as the download control sees it after a PortOpener set it up:
// its open, its first purge and the line settings already done are answered
// from here; every other operation reaches the port itself.
class PreparedPort final : public SerialPort {
 public:
  PreparedPort(std::unique_ptr<SerialPort> port, std::string name, LineSettings line)
      : port_(std::move(port)), name_(std::move(name)), line_(line) {}

  PortError Open(const std::string& name) override {
    if (name == name_) return {};
    return {PortErrorKind::kOther, 0, name, "cannot open", "the port prepared is " + name_};
  }
  bool GetLineSettings() override { return true; }
  PortError SetLineSettings(const LineSettings& line) override {
    if (SameLine(line)) return {};
    return port_->SetLineSettings(line);
  }
  void Purge() override {
    // The set-up purged a moment ago; a network server would take up to its
    // answer time again, on the thread that draws and takes Ctrl-C.
    if (purgedAtOpen_) {
      purgedAtOpen_ = false;
      return;
    }
    port_->Purge();
  }
  void SetModemLines(ModemLines lines) override { port_->SetModemLines(lines); }
  WaitResult WaitForInput() override { return port_->WaitForInput(); }
  void CancelWait() override { port_->CancelWait(); }
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override { return port_->Read(buffer, max); }
  bool Write(const std::uint8_t* bytes, std::size_t count) override { return port_->Write(bytes, count); }
  void Close() override { port_->Close(); }
  std::string LinkNote() override { return port_->LinkNote(); }

 private:
  bool SameLine(const LineSettings& line) const {
    return line.baudRate == line_.baudRate && line.dataBits == line_.dataBits && line.parity == line_.parity &&
           line.stopBits == line_.stopBits && line.flowControl == line_.flowControl;
  }

  const std::unique_ptr<SerialPort> port_;
  const std::string name_;
  const LineSettings line_;
  bool purgedAtOpen_ = true;
};

}  // namespace

const char* DescribeStep(PortOpener::Step step) {
  switch (step) {
    case PortOpener::Step::kBeforeOpening: return "running the command before the attempt";
    case PortOpener::Step::kOpening: return "opening (for a network port: finding and connecting to the server)";
    case PortOpener::Step::kPurging: return "purging the port (the server did not confirm the purge)";
    case PortOpener::Step::kSettingUpTheLine: return "setting up the line (the server did not confirm the settings)";
    case PortOpener::Step::kDone: break;
  }
  return "setting up the port";
}

PortOpener::PortOpener(std::unique_ptr<SerialPort> port, std::string name, LineSettings line,
                       std::function<void()> onDone, BeforeOpening beforeOpening, Runtime* runtime)
    : port_(std::move(port)),
      name_(std::move(name)),
      line_(line),
      onDone_(std::move(onDone)),
      beforeOpening_(std::move(beforeOpening)) {
  thread_ = (runtime ? *runtime : SystemRuntime()).StartThread("opener", [this] { Run(); });
}

PortOpener::~PortOpener() {
  Cancel();
  thread_->Join();
  if (port_) port_->Close();
}

void PortOpener::Cancel() {
  cancelled_ = true;
  if (port_) port_->CancelWait();  // null once the download took the port
}

void PortOpener::Run() {
  if (beforeOpening_) before_ = beforeOpening_(cancelled_);
  if (!before_.failure.empty()) {
    step_ = Step::kDone;
    if (onDone_) onDone_();
    return;
  }
  step_ = Step::kOpening;
  PortError error = port_->Open(name_);
  if (!error) {
    // Opening a tty raises DTR and RTS; boards wire them to reset and
    // boot-mode pins, so both go low at once.
    port_->SetModemLines(kLinesIdle);
    step_ = Step::kPurging;
    port_->Purge();
    step_ = Step::kSettingUpTheLine;
    port_->GetLineSettings();
    error = port_->SetLineSettings(line_);
  }
  if (!error && cancelled_) error = {PortErrorKind::kOther, 0, name_, "stopped setting up"};
  if (error) port_->Close();
  error_ = std::move(error);
  step_ = Step::kDone;
  if (onDone_) onDone_();
}

std::unique_ptr<SerialPort> PortOpener::TakePort() {
  if (!Done() || error_ || !before_.failure.empty()) return nullptr;
  // The port now belongs to the download: the destructor leaves it alone.
  return std::make_unique<PreparedPort>(std::move(port_), name_, line_);
}

}  // namespace velmora::production
