"""Earlier jobs for the parameter assistant: tasks of "Preflight/Standard PDF" launched on
the wfsim of an Installation and moved to its history one by one, the clock stepped between
them, so that the newest is the last."""

QUEUE = "Preflight@Standard PDF"
NAMES = ["e2e-hist-%d.pdf" % n for n in range(1, 6)]
STEP_MS = 2000


def add_history(site):
    """Answers {file name: job ID}."""
    ids = {}
    for name in NAMES:
        created = site.wfsim.nqcmd("SimControl", "CreateTask", "Preflight/Standard PDF",
                                   "url:file://%s/%s" % (site.wfsim.folder, name), "anna")
        assert "answer" in created, created
        ids[name] = created["answer"]
        moved = site.wfsim.nqcmd("TaskManager", "MoveToTrash", 'list:["%s"]' % ids[name])
        assert "answer" in moved, moved
        assert "answer" in site.wfsim.nqcmd("SimControl", "StepClock", "i32:%d" % STEP_MS)
    return ids


def saved_filter(*criteria):
    """Saved-filter text: criteria as (attribute, rule type, {setting: value})."""
    lines = ["KelSift-Preferences 1", "Filter {"]
    for attribute, rule_type, settings in criteria:
        lines += ["  Criterion {", "    Attribute=%d" % attribute, "    RuleType=%s" % rule_type,
                  "    Rule {"]
        lines += ["      %s=%s" % (key, value) for key, value in settings.items()]
        lines += ["    }", "  }"]
    lines.append("}")
    return "\n".join(lines) + "\n"


def contains(attribute, text):
    return (attribute, "strr", {"Operator": 0, "String": text})


def within_days(days):
    return (5, "dtir", {"Operator": "wthn", "Interval": days, "Unit": "days"})
