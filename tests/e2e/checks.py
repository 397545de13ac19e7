"""The first failed check ends a script that drives the real executable."""


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)
