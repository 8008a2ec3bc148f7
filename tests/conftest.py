import os
import signal
import sys

# Import the installed package, never the source tree.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.getcwd()) != ROOT]

# A shell hands a job it starts in the background (`pytest &` in a script)
# SIGINT ignored, and Python then installs no KeyboardInterrupt handler: the
# Ctrl-C tests that send the process SIGINT would wait for an exception that
# never comes (and the interpreters they start would inherit the ignore).
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)
