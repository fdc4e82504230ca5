#!/usr/bin/perl
# Reads an answer envelope (file named on the command line) the way Perl SOAP::Lite clients
# do and prints what it found in "Answer", one fact per line.
use strict;
use warnings;
use SOAP::Lite;

open(my $in, '<', $ARGV[0]) or die "cannot open $ARGV[0]";
local $/;
my $xml = <$in>;
my $answer = SOAP::Deserializer->deserialize($xml)->valueof('//Answer');
print "MessageType=$answer->{MessageType}\n";
print "Name=$answer->{Name}\n";
print "OnHold=$answer->{OnHold} Done=$answer->{Done} Priority=$answer->{Priority}\n";
print "Ratio=$answer->{Ratio} Progress=$answer->{Progress}\n";
print "Thumb=", unpack('H*', $answer->{Thumb}), "\n";
print "Owner=$answer->{Details}{Owner} Pages=$answer->{Details}{Pages}\n";
my $jobs = $answer->{Jobs};
print "Jobs=", scalar(@$jobs), " JobID=$jobs->[0]{JobID} Progress=$jobs->[0]{Progress} Item1=$jobs->[1]",
      " Item2=$jobs->[2] Nested=$jobs->[3][0]\n";
