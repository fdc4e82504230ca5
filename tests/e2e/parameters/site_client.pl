#!/usr/bin/perl
# End-to-end: GetQueueParameters of the demo site's queues through dovel-testhost --site, driven
# by SOAP::Lite and checked against expected.json. Usage: site_client.pl PORT
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../lib";
use JSON::PP;
use SoapTestClient qw(client str answer);
use Test::More;

my $port = shift @ARGV or die "usage: $0 PORT\n";

open(my $in, '<:raw', "$FindBin::Bin/expected.json") or die "expected.json: $!\n";
my $expected = JSON::PP->new->utf8->decode(do { local $/; <$in> });
close($in);

my $login = answer(client($port, 'anna', 'any'), 'CreateClientContext',
                   str(Application => 'perl-e2e'));
my $id = $login->{ClientContext}{ClientID};
like($id, qr/^[0-9a-f-]{36}$/, 'logged in');

my $soap = client($port);
for my $queue (sort keys %$expected) {
    my $a = answer($soap, 'GetQueueParameters', str(ClientID => $id), str(QueueID => $queue));
    ok(!defined $a->{Error}, "$queue answers without error");
    my @got = map { @{ $_->{GroupParameters} || [] } } @{ $a->{QueueParameters}{Groups} || [] };
    my @want = @{ $expected->{$queue} };
    is_deeply([map { $_->{ParameterID} } @got], [map { $_->{id} } @want], "$queue parameter IDs");
    for my $i (0 .. $#want) {
        my ($p, $e) = ($got[$i] || {}, $want[$i]);
        my $name = "$queue $e->{id}";
        is($p->{ParameterType}, $e->{type}, "$name type");
        is($p->{ParameterValueType}, $e->{valueType}, "$name value type");
        is($p->{ParameterValue}, $e->{value}, "$name value") if defined $e->{value};
        if (defined $e->{possible}) {
            is_deeply($p->{ParameterPossibleValues}, $e->{possible}, "$name possible values");
        } else {
            ok(!exists $p->{ParameterPossibleValues}, "$name has no possible values");
        }
    }
}
answer($soap, 'ReleaseClientContext', str(ClientID => $id));
done_testing();
