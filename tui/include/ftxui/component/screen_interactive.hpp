#pragma once

#include <string>
#include <ftxui/component/component_base.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/screen/screen.hpp>

#include <functional>
#include <memory>

namespace ftxui {

using Closure = std::function<void()>;

// The full-screen terminal: raw mode, the alternate screen, mouse reports,
// bracketed paste, a redraw on every event and on resize.  The terminal is given back as it was
// on every way out of Loop: its end, an exception, a fatal signal (restored,
// then the signal is raised again) and exit().  Ctrl-C, SIGINT, SIGTERM and
// SIGHUP end the loop; writes to a terminal that hung up are ignored.
// Pasted text (between the terminal's bracketed-paste marks) is dropped: a
// newline in it would press whatever button has the focus.  Ctrl-Z (or
// SIGTSTP) gives the terminal back and stops the process; on SIGCONT the
// terminal is taken again and the whole screen redrawn.
class ScreenInteractive : public Screen {
 public:
  // The program's own terminal (standard input and output).  When they are
  // not a terminal, TERM is unset or "dumb", or the locale's characters are not
  // UTF-8, the program prints one error line saying so and exits with status 1.
  // Why this terminal cannot show a full screen, in words for the user (empty when it can): a
  // program asks before Fullscreen(), which throws std::runtime_error with these words.
  static std::string Refusal();
  static ScreenInteractive Fullscreen();
  // The terminal open on `tty_fd` (not taken over: the caller closes it).
  // Used to run a screen on a pseudo-terminal.
  static ScreenInteractive FullscreenOn(int tty_fd);
  // Gives the terminal of a running loop back as it was (raw mode, alternate screen and mouse off)
  // at once, from any thread or a signal handler: for a program that must end without its loop's
  // end. Does nothing when no loop has the terminal.
  static void GiveBackTerminal();

  ScreenInteractive(ScreenInteractive&&) noexcept;
  ~ScreenInteractive();

  // Runs until Exit(), Ctrl-C or a terminating signal.
  void Loop(Component component);
  // Ends the loop after the event being handled (any thread).
  void Exit();
  Closure ExitLoopClosure();
  // Thread-safe.  Events posted before Loop wait for it; after the loop has
  // ended they are dropped.  Every event handled makes the screen redraw.
  void PostEvent(Event event);
  void RequestAnimationFrame();

  // Below `width` x `height` cells no key or mouse report reaches the
  // component (the screen then shows something else than its controls);
  // Ctrl-C still ends the loop.  Call before Loop.
  void SetMinimumSize(int width, int height);
  // Asked on the loop's thread when Ctrl-Z or SIGTSTP comes: false keeps the
  // program running (the function says why where the user sees it).  Without
  // one, the program always stops.  Call before Loop.
  void SetSuspendCheck(std::function<bool()> may_suspend);

  // Frames drawn so far (tests use it to wait for a redraw).
  long frames_drawn() const;

 private:
  struct Impl;
  ScreenInteractive(int in_fd, int out_fd);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ftxui
