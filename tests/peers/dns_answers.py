#!/usr/bin/python3
"""Prints, in hex, a DNS response built by Debian's dnslib (python3-dnslib)
to an MX query for DOMAIN with identifier ID:

  dns_answers.py CASE ID DOMAIN

CASE: mx3 (preferences 20, 10, 10), mx12 (twelve MX records), cname (only a
CNAME to target.example.test), nxdomain (authoritative name error), soa
(not authoritative, no answer, an SOA naming ns.example.test in the
authority section), ns (a referral: NS ns1.example.test and ns2.example.test).
"""
import sys

from dnslib import CNAME, DNSHeader, DNSLabel, DNSQuestion, DNSRecord, MX, NS, QTYPE, RCODE, RR, SOA


def main():
    case, ident, domain = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    q = DNSRecord(DNSHeader(id=ident, rd=1), q=DNSQuestion(domain, QTYPE.MX))
    r = q.reply(ra=1, aa=1)
    if case == "mx3":
        for pref, host in ((20, "mx20"), (10, "mx10a"), (10, "mx10b")):
            r.add_answer(RR(domain, QTYPE.MX, ttl=60, rdata=MX(host + "." + domain, pref)))
    elif case == "mx12":
        for i in range(12):
            r.add_answer(RR(domain, QTYPE.MX, ttl=60, rdata=MX("mx%d.%s" % (i, domain), 100 - i)))
    elif case == "cname":
        r.add_answer(RR(domain, QTYPE.CNAME, ttl=60, rdata=CNAME("target.example.test")))
    elif case == "nxdomain":
        r.header.rcode = RCODE.NXDOMAIN
    elif case == "soa":
        r = q.reply(ra=1, aa=0)
        r.header.rcode = RCODE.NXDOMAIN
        r.add_auth(RR(domain, QTYPE.SOA, ttl=60,
                      rdata=SOA(DNSLabel("ns.example.test"), DNSLabel("hostmaster.example.test"),
                                (1, 3600, 600, 86400, 60))))
    elif case == "ns":
        r = q.reply(ra=0, aa=0)
        r.add_auth(RR(domain, QTYPE.NS, ttl=60, rdata=NS("ns1.example.test")))
        r.add_auth(RR(domain, QTYPE.NS, ttl=60, rdata=NS("ns2.example.test")))
    else:
        sys.exit("unknown case " + case)
    print(r.pack().hex())


if __name__ == "__main__":
    main()
