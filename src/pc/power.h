#pragma once
// How a machine's power reaches the program: thrown at its poll points.

namespace pc {

// Thrown at every poll point once the machine is switched off (the world
// ends, the host shuts down). Not a std::exception, so that no handler of the
// program's own swallows it.
struct MachineHalted {};
// Thrown once, at the next poll point, after request_termination() (SIGTERM,
// SIGHUP on the host): the program should end as if told to quit.
struct TerminationRequested {};

}  // namespace pc
