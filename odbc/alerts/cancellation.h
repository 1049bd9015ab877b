// A one-way signal that tells the waits of a delivery to give up: the stop
// of the delivery thread fires it when its time is up, and every wait of a
// mail or a command that was given it returns at once.
#ifndef KESTRUNE_ODBC_ALERTS_CANCELLATION_H_
#define KESTRUNE_ODBC_ALERTS_CANCELLATION_H_

#include <atomic>

class Cancellation {
 public:
  // Makes the descriptor that waits poll; without one (no descriptor left)
  // waits see the cancellation only when they next wake on their own.
  Cancellation();
  ~Cancellation();
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Makes the descriptor now when none could be made before; true when it
  // has one, false with errno set otherwise. Only while no other thread
  // uses the object.
  bool prepare();

  // Fires the signal; it stays fired. Any thread, any number of times.
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Becomes readable (POLLIN) when the signal fires and stays so; -1 when
  // it could not be made.
  int fd() const { return fd_; }

  // For a process made by fork(): lets go of the descriptor without
  // touching anything else, so the object can be left behind.
  void abandon();

 private:
  int fd_;
  std::atomic<bool> cancelled_{false};
};

#endif  // KESTRUNE_ODBC_ALERTS_CANCELLATION_H_
