// A serial port opened to listen to an MS/TP trunk: raw, 8 data bits, no
// parity, one stop bit, no flow control, at one of the MS/TP baud rates,
// whatever state it was left in, and locked against a second reader.
// libserialport opens and sets real ports; a pseudo-terminal (which it
// cannot serve) is set through termios directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sp_port;

namespace talvik {

inline constexpr std::array<int, 6> kMstpBaudRates = {9600, 19200, 38400, 57600, 76800, 115200};
inline constexpr int kDefaultMstpBaud = 38400;
bool MstpBaudSupported(int baud);
// `baud` when it is an MS/TP rate, else the default (a hand-edited
// settings.ini).
inline int MstpBaudOrDefault(int baud) { return MstpBaudSupported(baud) ? baud : kDefaultMstpBaud; }

// Whether a capture device name is a serial port's path rather than a
// network adapter's name: the adapters' names never begin with '/'.
bool IsSerialDeviceName(const std::string& name);

// The serial ports the system has, by path, in libserialport's order.
std::vector<std::string> ListSerialPorts();

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort() { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // False with `error` in words: why, and what to do (the dialout group for
  // a permission refused, another reader for a port in use).
  bool Open(const std::string& path, int baud, std::string& error);
  void Close();
  bool is_open() const { return fd_ >= 0; }
  // Readable when octets wait; non-blocking.
  int fd() const { return fd_; }

  enum class ReadResult { kOctets, kNothing, kGone };
  // Reads what waits, up to `capacity` octets, into `octets` (`count` set).
  // kGone, with `error`, when the port went away (an adapter pulled, the
  // other end of a pseudo-terminal closed).
  ReadResult Read(std::uint8_t* octets, std::size_t capacity, std::size_t& count, std::string& error);

 private:
  bool Configure(const std::string& path, int baud, std::string& error);

  sp_port* port_ = nullptr;  // when libserialport opened it
  int fd_ = -1;
};

}  // namespace talvik
