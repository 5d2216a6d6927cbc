#include "capture/serial_port.h"

// termios2 (asm/termbits.h) and <termios.h> cannot meet in one file: the
// port is set through termios2 only, which also takes any baud rate.
#include <asm/termbits.h>
#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace talvik {
namespace {

std::string SystemWords(int error) { return std::strerror(error); }

// Why a port cannot be opened, and what to do.
std::string OpenErrorWords(int error) {
  switch (error) {
    case ENOENT: return "no such serial port; check the adapter is plugged in (ls /dev/ttyUSB* /dev/ttyACM*)";
    case EACCES:
    case EPERM:
      return SystemWords(error) +
             "; serial ports belong to the dialout group: sudo usermod -aG dialout $USER, then log in again";
    case EBUSY: return "the port is in use by another program; stop that reader first";
    default: return SystemWords(error);
  }
}

// Raw 8N1 without flow control at any rate: the kernel's arbitrary-speed
// interface (BOTHER) takes 76800, which has no Bxxx constant.
bool SetRawTermios(int fd, int baud, std::string& error) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) {
    error = "cannot read the port's settings: " + SystemWords(errno);
    return false;
  }
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | INPCK);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(baud);
  tio.c_ospeed = static_cast<speed_t>(baud);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &tio) != 0) {
    error = "cannot set " + std::to_string(baud) + " baud, 8N1: " + SystemWords(errno);
    return false;
  }
  return true;
}

// A second reader would take octets from this one: an advisory lock that
// another Talvik respects, and the terminal's exclusive mode for the rest.
bool Lock(int fd, std::string& error) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? "the port is in use by another capture; stop that one first"
                                 : "cannot lock the port: " + SystemWords(errno);
    return false;
  }
  ioctl(fd, TIOCEXCL);
  return true;
}

struct PortList {
  ~PortList() {
    if (ports != nullptr) sp_free_port_list(ports);
  }
  sp_port** ports = nullptr;
};

}  // namespace

bool MstpBaudSupported(int baud) {
  return std::find(kMstpBaudRates.begin(), kMstpBaudRates.end(), baud) != kMstpBaudRates.end();
}

bool IsSerialDeviceName(const std::string& name) { return !name.empty() && name.front() == '/'; }

std::vector<std::string> ListSerialPorts() {
  std::vector<std::string> names;
  PortList list;
  if (sp_list_ports(&list.ports) != SP_OK) return names;
  for (sp_port** port = list.ports; *port != nullptr; ++port) names.emplace_back(sp_get_port_name(*port));
  return names;
}

bool SerialPort::Open(const std::string& path, int baud, std::string& error) {
  Close();
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = OpenErrorWords(errno);
    return false;
  }
  if (!S_ISCHR(info.st_mode)) {
    error = "not a serial port (not a character device)";
    return false;
  }
  // libserialport knows the ports the system lists; a pseudo-terminal is
  // not among them and is opened here.
  if (sp_get_port_by_name(path.c_str(), &port_) == SP_OK) {
    if (sp_open(port_, SP_MODE_READ) != SP_OK) {
      const int open_errno = errno;
      sp_free_port(port_);
      port_ = nullptr;
      error = OpenErrorWords(open_errno);
      return false;
    }
    sp_get_port_handle(port_, &fd_);
  } else {
    port_ = nullptr;
    fd_ = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      error = OpenErrorWords(errno);
      return false;
    }
  }
  if (!Lock(fd_, error) || !Configure(path, baud, error)) {
    Close();
    return false;
  }
  // Reads never wait: the capture loop polls.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  // What waited in the driver before this run is not of it.
  ioctl(fd_, TCFLSH, TCIFLUSH);
  return true;
}

bool SerialPort::Configure(const std::string&, int baud, std::string& error) {
  if (port_ != nullptr) {
    // libserialport sets the port raw when it opens it; the frame format
    // and the rate are set here, the rate through termios2 where it has no
    // standard constant.
    const bool set = sp_set_bits(port_, 8) == SP_OK && sp_set_parity(port_, SP_PARITY_NONE) == SP_OK &&
                     sp_set_stopbits(port_, 1) == SP_OK && sp_set_flowcontrol(port_, SP_FLOWCONTROL_NONE) == SP_OK;
    if (!set) {
      error = std::string("cannot set 8N1 without flow control: ") + sp_last_error_message();
      return false;
    }
    if (sp_set_baudrate(port_, baud) == SP_OK) return true;
  }
  return SetRawTermios(fd_, baud, error);
}

void SerialPort::Close() {
  if (port_ != nullptr) {
    sp_close(port_);
    sp_free_port(port_);
    port_ = nullptr;
  } else if (fd_ >= 0) {
    close(fd_);
  }
  fd_ = -1;
}

SerialPort::ReadResult SerialPort::Read(std::uint8_t* octets, std::size_t capacity, std::size_t& count,
                                        std::string& error) {
  count = 0;
  const ssize_t got = read(fd_, octets, capacity);
  if (got > 0) {
    count = static_cast<std::size_t>(got);
    return ReadResult::kOctets;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return ReadResult::kNothing;
  if (got < 0) {
    error = SystemWords(errno);
    return ReadResult::kGone;
  }
  // Nothing read: a port that hung up says so to poll.
  pollfd state{fd_, POLLIN, 0};
  if (poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    error = "the port hung up";
    return ReadResult::kGone;
  }
  return ReadResult::kNothing;
}

}  // namespace talvik
