#!/usr/bin/perl
# End-to-end: queues, jobs and queue parameters of the job database booted from the demo
# installation, through dovel-testhost --database, driven by SOAP::Lite.
# Usage: database_client.pl PORT
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../lib";
use SoapTestClient qw(client str answer);
use Test::More;

my $port = shift @ARGV or die "usage: $0 PORT\n";

my $login = answer(client($port, 'olaf', 'olaf-demo'), 'CreateClientContext',
                   str(Application => 'perl-e2e'));
my $id = $login->{ClientContext}{ClientID};
like($id, qr/^[0-9a-f-]{36}$/, 'olaf logged in');

my $soap = client($port);
my $queues = answer($soap, 'GetQueueList', str(ClientID => $id));
is($queues->{MessageType}, 'QueueListAnswer', 'queue list answered');
my %queue = map { $_->{QueueID} => $_ } @{ $queues->{Queues} };
is(scalar(keys %queue), 5, 'five public tickets are queues');
is($queue{'/Preflight/Standard PDF'}{QueueName}, 'Preflight@Standard PDF', 'queue name');
is($queue{'/Preflight/Standard PDF'}{QueueType}, 'PDF,PS,EPS', 'input formats');
is($queue{'/DigitalPrint/Short Run'}{QueueType}, '*', 'an empty list accepts any format');
ok(!grep({ m{^/(Archive|LegacyRIP)/} } keys %queue), 'no invisible or deprecated type');

my $jobs = answer($soap, 'GetJobList', str(ClientID => $id));
is(scalar(@{ $jobs->{Jobs} }), 5, 'five live tasks are jobs');

my $parameters = answer($soap, 'GetQueueParameters', str(ClientID => $id),
                        str(QueueID => '/Proofing/Contract Proof'));
is($parameters->{MessageType}, 'QueueParametersAnswer', 'queue parameters answered');
ok(!defined $parameters->{Error}, 'no error for a loadable ticket');

answer($soap, 'ReleaseClientContext', str(ClientID => $id));
done_testing();
