"""What the tests that run a child process under an address-space limit
share: the child's prelude and its environment."""

import os

MiB = 1 << 20

# The address-space limit lowered to what is in use plus a headroom
# (lift_limit() puts it back), for a child that imports the module itself.
LIMITS = r"""
import hashlib, json, resource, sys
import numpy as np

def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])

soft, hard = resource.getrlimit(resource.RLIMIT_AS)

def limit_address_space(headroom):
    resource.setrlimit(resource.RLIMIT_AS, (status("VmSize:") * 1024 + headroom, hard))

def lift_limit():
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
"""

# What most children start with: the limits and the module.
PRELUDE = LIMITS + "from revuvu import _vesk\n"


def child_env(threads):
    env = {k: v for k, v in os.environ.items() if not k.startswith("SARNU_")}
    env["SARNU_NUM_THREADS"] = str(threads)
    return env
