// The worker threads of oneTBB, which every pool of the process shares.
//
// oneTBB starts its workers lazily, each new worker starting the next, and
// ends the process when the system refuses one: the failure is thrown on a
// worker, where nothing can catch it. So oneTBB is never allowed a worker it
// does not already have. A pool that wants more workers first has the system
// start threads for them and parks those (ParkedThreads), takes a share of
// what was granted, and hands the parked threads over to oneTBB a few at a
// time: each ends just before oneTBB's limit rises by one and oneTBB starts
// a worker in its place, at once, on what it held. Started workers live as
// long as the process (an arena that is never destroyed keeps oneTBB's
// thread dispatcher, and with it the workers), so no worker is ever started
// later, when the system may have less to give.
#pragma once

#include <cstddef>

namespace vesk {

// The stack of every oneTBB worker: oneTBB's own default on 64-bit systems,
// set explicitly so that the threads asked of the system match them.
inline constexpr size_t pool_worker_stack_size = size_t{4} << 20;

// Makes up to `wanted` workers available to the pools and returns how many
// are: `wanted`, or fewer when the system refuses threads. Asks the system
// only when more workers are wanted than oneTBB already has, and never again
// once it has refused threads.
size_t grant_pool_workers(size_t wanted);

// For a second copy of this code in the process (the test module): its pools
// take the workers the first copy started and grant none themselves, since
// the limits of two copies would cap each other.
void leave_pool_workers_to_another_copy();

}  // namespace vesk
