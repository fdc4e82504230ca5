#!/usr/bin/perl
# End-to-end: the server's job rights through dovel-testhost --logon, driven by SOAP::Lite.
# Usage: logon_client.pl PORT
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../lib";
use SoapTestClient qw(client str answer);
use Test::More;

my $port = shift @ARGV or die "usage: $0 PORT\n";

sub login {
    my ($user, $password) = @_;
    return answer(client($port, $user, $password), 'CreateClientContext',
                  str(Application => 'perl-e2e'));
}

my %id;
for my $user (qw(anna olaf petra carla)) {
    my $a = login($user, "$user-demo");
    $id{$user} = $a->{ClientContext}{ClientID};
    like($id{$user}, qr/^[0-9a-f-]{36}$/, "$user logged in");
}
is(login('olaf', 'petra-demo')->{Error}, 601, 'a wrong password answers 601');

my $soap = client($port);
my @cases = (
    ['DeleteServerJob',  'carla', '202', 600], ['DeleteServerJob',  'olaf',  '203', 0],
    ['DeleteServerJob',  'anna',  '202', 0],   ['AbortServerJob',   'carla', '203', 600],
    ['IncreasePriority', 'carla', '203', 600], ['IncreasePriority', 'petra', '202', 0],
    ['DecreasePriority', 'olaf',  '201', 0],   ['PutJobOnHold',     'carla', '201', 0],
    ['ReleaseJob',       'petra', '202', 0],
);
for my $case (@cases) {
    my ($operation, $user, $job, $code) = @$case;
    my $a = answer($soap, $operation, str(ClientID => $id{$user}), str(JobID => $job));
    is($a->{Error}, $code, "$operation by $user on $job");
}
my $a = answer($soap, 'DeleteServerJob', str(ClientID => '00000000-0000-4000-8000-000000000000'),
               str(JobID => '202'));
is($a->{Error}, 100, 'an unknown ClientID is refused before any right');

answer($soap, 'ReleaseClientContext', str(ClientID => $id{$_})) for keys %id;
done_testing();
