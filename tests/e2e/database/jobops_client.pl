#!/usr/bin/perl
# End-to-end: job control and checkpoint answers of the job database through dovel-testhost
# --database against wfsim, driven by SOAP::Lite; nqcmd reads SimControl "Dump".
# Usage: jobops_client.pl PORT (NQ_SERVER and NQ_LOCATOR_PORT name the wfsim)
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../lib";
use JSON::PP qw(decode_json);
use SoapTestClient qw(client str dict answer list strings);
use Test::More;

my $port = shift @ARGV or die "usage: $0 PORT\n";
my $nqcmd = ($ENV{DOVEL_BIN} // 'build/bin') . '/nqcmd';

sub nqcmd {
    my $out = qx{"$nqcmd" --timeout 10000 --json @_};
    return decode_json($out);
}
sub exec_state { nqcmd('SimControl', 'Dump')->{answer}{State}{TaskManager}{Tasks}{ $_[0] } }
sub login {
    my ($user) = @_;
    my $a = answer(client($port, $user, "$user-demo"), 'CreateClientContext',
                   str(Application => 'perl-e2e'));
    return $a->{ClientContext}{ClientID};
}

ok(exists nqcmd('SimControl', 'SetClockRate', 'f64:0')->{answer}, 'clock stopped');
my %id = map { $_ => login($_) } qw(olaf carla);
like($id{olaf}, qr/^[0-9a-f-]{36}$/, 'olaf logged in');
my $soap = client($port);
sub op { my ($operation, $user, @members) = @_; answer($soap, $operation, str(ClientID => $id{$user}), @members) }

my $ids = list(op('GetJobList', 'olaf')->{Jobs});
my $info = op('GetJobInfo', 'olaf', dict(JobFilter => strings(JobIDList => @$ids)));
my %by_step = map { $_->{JobWorkflowStepName} => $_ } @{ list($info->{Jobs}) };
my $print = $by_step{'Digital print'}{JobID};
my $proof = $by_step{'Proofing'}{JobID};
ok($print && $proof, 'the digital print and the proof are jobs');

# Hold and release reach the task.
is(exec_state($print), 127, 'the print runs');
ok(!op('PutJobOnHold', 'olaf', str(JobID => $print))->{Error}, 'hold accepted');
is(exec_state($print), -1, 'the task is held');
ok(!op('ReleaseJob', 'olaf', str(JobID => $print))->{Error}, 'release accepted');
is(exec_state($print), 127, 'the task runs again');

# A processing job is not deleted, and the TaskManager is not asked.
my $calls = sub { nqcmd('SimControl', 'Dump')->{answer}{Calls}{TaskManager}{MoveToTrash} // 0 };
my $before = $calls->();
is(op('DeleteServerJob', 'olaf', str(JobID => $print))->{Error}, 900, 'delete while processing');
is($calls->(), $before, 'no MoveToTrash');

# Checkpoints: the proof's options; the approval waits for olaf, not for carla.
my $approval = $by_step{'Checkpoint'}{JobID};
my $options = op('GetJobAttentionOptions', 'olaf', dict(JobFilter => strings(JobIDList => $proof, $approval)));
my %options = map { $_->{JobID} => list($_->{JobAttentionOptions}) } @{ list($options->{Jobs}) };
is_deeply($options{$proof}, ['Proof approved by the customer', 'Send back for corrections', 'Rejected'],
          'the proof offers its output contexts');
is_deeply($options{$approval}, ['Finished', 'Aborted'], 'the approval offers finished and aborted');
sub execute {
    my ($user, $option) = @_;
    my $a = op('ExecuteJobAttentionOption', $user, dict(JobFilter => strings(JobIDList => $approval)),
               str(ExecuteJobAttentionOption => $option));
    return list($a->{Jobs})->[0]{ExecuteAttentionOptionState};
}
is(execute('carla', 'Finished'), 1, 'carla is not the receiver');
is(execute('olaf', 'Finished'), 0, 'olaf answers');
is(nqcmd('SimControl', 'Dump')->{answer}{State}{TaskManager}{Todos}, 1, 'one checkpoint left');

# The TaskManager stopped: hold cannot reach it.
ok(nqcmd('SimControl', 'StopService', 'TaskManager')->{answer}, 'TaskManager stopped');
is(op('PutJobOnHold', 'olaf', str(JobID => $print))->{Error}, 100, 'hold answers 100');
ok(nqcmd('SimControl', 'StartService', 'TaskManager')->{answer}, 'TaskManager started');

answer($soap, 'ReleaseClientContext', str(ClientID => $id{$_})) for keys %id;
done_testing();
