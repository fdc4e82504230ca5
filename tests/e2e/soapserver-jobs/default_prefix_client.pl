#!/usr/bin/perl
# SOAP::Lite as a new user writes it: its own envelope prefix ("soap:"), no envprefix call.
# Logs in and lists the jobs; prints the job IDs, one a line.
# Usage: default_prefix_client.pl PORT
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../lib";
use SoapTestClient qw(plain_client str answer);

my $port = shift @ARGV or die "usage: $0 PORT\n";

my $login = answer(plain_client($port, 'alice', 'alice-secret'), 'CreateClientContext',
                   str(Application => 'perl-default-prefix'));
my $client = $login->{ClientContext}{ClientID} or die "no ClientID\n";
my $jobs = answer(plain_client($port), 'GetJobList', str(ClientID => $client));
die "GetJobList: $jobs->{MessageType}\n" unless ($jobs->{MessageType} // '') eq 'JobListAnswer';
my $ids = $jobs->{Jobs};
print "$_\n" for ref $ids eq 'ARRAY' ? @$ids : ($ids);
