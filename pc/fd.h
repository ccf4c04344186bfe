#pragma once
// Owners of file descriptors: Fd closes its descriptor when destroyed, and
// Wakeup is an eventfd that one thread signals and another polls.
#include <unistd.h>

#include <utility>

namespace pc {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

class Wakeup {
public:
    Wakeup(); // throws SystemError
    void signal() const;
    void drain() const;
    int fd() const { return m_fd.get(); }

private:
    Fd m_fd;
};

// read() what is there, retrying on EINTR: read()'s result.
ssize_t read_some(int fd, void* buffer, std::size_t size);

// Grows this process's table of descriptors to hold `count` (no more than
// its limit allows) now, while it has one thread: the kernel grows the
// table when a descriptor past its end is made, and in a process of
// several threads each growth first waits for every processor to pass a
// quiescent state (RCU), 13-30 ms in which every other thread that makes
// a descriptor waits too. The table never shrinks. `open` is any open
// descriptor, copied to the highest number wanted and closed again.
void reserve_descriptors(int open, std::size_t count);

} // namespace pc
