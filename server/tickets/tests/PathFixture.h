// The ticket on which the path tests, the path fuzz target and the path benchmark walk:
//   Parameters {"A": {"B": 5}, "Arr": [{"x": "1"}, {"x": "2"}], "Foo ": "k1",
//               "TicketChain": "k2", "Sub": ticket {P: 7; TaskInfo Owner "sue"}, "Ill": illegal,
//               "D": {"E": {"F": {"G": "deep"}}}}
//   TaskInfo {"Owner": "bob"}
//   TicketChain {"c": {Q: 1; chain {"d": {Q: 2; chain {}}}}}
//   SequenceTickets [{R: 0}]
//   resource values {"QMRTResource[r]/v": "rv"}
#pragma once

#include <tickets/DV_TTicket.h>

#include <nqtypes/NQ_TArray.h>
#include <nqtypes/NQ_TDict.h>
#include <nqtypes/NQ_TScalar.h>

namespace TicketTest {

inline TK_TTicket TicketWith(const char* key, const NQ_TAny& value) {
    TK_TTicket ticket;
    NQ_DYNAMIC_CAST(NQ_TDict, ticket.Parameters())[key] = value;
    return ticket;
}

inline DV_TTicket MakePathFixture() {
    DV_TTicket t;
    NQ_TDict& p = NQ_DYNAMIC_CAST(NQ_TDict, t.Parameters());
    NQ_TDict a;
    a["B"] = NQ_TAny(int32_t{5});
    p["A"] = NQ_TAny(a);
    NQ_TDict x1, x2;
    x1["x"] = NQ_TAny("1");
    x2["x"] = NQ_TAny("2");
    p["Arr"] = NQ_TAny(NQ_TArray{NQ_TAny(x1), NQ_TAny(x2)});
    p["Foo "] = NQ_TAny("k1");
    p["TicketChain"] = NQ_TAny("k2");
    TK_TTicket sub = TicketWith("P", NQ_TAny(int32_t{7}));
    NQ_DYNAMIC_CAST(NQ_TDict, sub.TaskInfo())["Owner"] = NQ_TAny("sue");
    p["Sub"] = NQ_TAny(sub);
    p["Ill"] = NQ_TAny::Illegal;
    NQ_TDict f, e, d;
    f["G"] = NQ_TAny("deep");
    e["F"] = NQ_TAny(f);
    d["E"] = NQ_TAny(e);
    p["D"] = NQ_TAny(d);
    NQ_DYNAMIC_CAST(NQ_TDict, t.TaskInfo())["Owner"] = NQ_TAny("bob");

    TK_TTicket c2 = TicketWith("Q", NQ_TAny(int32_t{2}));
    TK_TTicket c1 = TicketWith("Q", NQ_TAny(int32_t{1}));
    c1.TicketChain()["d"] = NQ_TAny(c2);
    t.TicketChain()["c"] = NQ_TAny(c1);
    t.SequenceTickets().Append(NQ_TAny(TicketWith("R", NQ_TAny(int32_t{0}))));
    t.SetParameterValue("QMRTResource[r]/v", NQ_TAny("rv"));
    return t;
}

}  // namespace TicketTest
