"""Queue parameters as a client sends them back, with rows of its own for one multi-item
parameter (the demo's "/Imposition/4-up Sheetwise" and its "Signatures")."""


def foreign_row(value="r"):
    """A row of two SimpleEdit sub-parameters, "c0" and "c1", that the parameter does not
    have."""
    return [{"ParameterID": "c%d" % i, "ParameterType": "SimpleEdit", "ParameterValue": value}
            for i in range(2)]


def groups_with_rows(groups, rows, parameter_id="Signatures"):
    """The groups of a GetQueueParameters answer with their values, `rows` for the
    multi-item parameter."""
    sent = []
    for group in groups:
        parameters = []
        for parameter in group["GroupParameters"]:
            entry = {"ParameterID": parameter["ParameterID"],
                     "ParameterType": parameter["ParameterType"]}
            if parameter["ParameterID"] == parameter_id:
                entry["ParameterArray"] = {"ArrayParameters": rows}
            else:
                entry["ParameterValue"] = parameter["ParameterValue"]
            parameters.append(entry)
        sent.append({"GroupID": group["GroupID"], "GroupName": group["GroupName"],
                     "GroupParameters": parameters})
    return sent
