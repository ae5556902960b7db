"""`python -m tevora` and the `tevora` command: `cli.main`, with the stop
signals handled from before the command is imported (a few tens of
milliseconds in which Ctrl-C would otherwise end in a traceback)."""

import sys

from .cli._signals import install, stop_at_once


def run() -> None:
    install(stop_at_once)
    from .cli import main

    sys.exit(main())


if __name__ == "__main__":
    run()
